// The value record and arrays: null values, deep copies and ownership,
// deref, append, split, join and assignment with conversion and shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run.h"
#include "values/value.h"
#include "tests/values/value_makers.h"


namespace quib {
namespace {

using namespace test_values;


// GoogleTest builds a new fixture object for each test, so no context state carries over from one
// test to the next.
class ValueTest : public ::testing::Test {
 protected:
  RunContext ctx{};
};

// The indicator has two meanings. In an array it is the element count, so 0 is an empty array; in
// a scalar -1 marks a null. New elements already carry the requested type although they are null,
// which lets a later assignment convert to it.
TEST_F(ValueTest, NewArrayHoldsTypedNulls) {
  ScriptValue a = {};
  val_new_array(&a, 3, VT_INT);
  ASSERT_EQ(a.type, VT_ARRAY);
  ASSERT_EQ(a.indicator, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.payload.elements[i].type, VT_INT);
    EXPECT_TRUE(val_is_null(&a.payload.elements[i]));
  }
  val_free(&a);
  // val_free leaves a valid null scalar behind, not a dangling record, so the same variable can be
  // used again for the next array.
  EXPECT_EQ(a.type, VT_BOOL);
  EXPECT_EQ(a.indicator, -1);

  val_new_array(&a, 0, VT_INT);
  EXPECT_EQ(a.payload.elements, nullptr);
  EXPECT_EQ(a.indicator, 0) << "an empty array is not null";
  val_free(&a);
}

TEST_F(ValueTest, DerefWalksFirstElements) {
  ScriptValue empty = {};
  val_new_array(&empty, 0, 0);
  // Compared by address: the one shared null stands for "no first element", so it is read through
  // a const pointer and must not be released.
  EXPECT_EQ(val_deref(&empty), val_shared_null());
  EXPECT_EQ(val_shared_null()->type, VT_BOOL);
  EXPECT_EQ(val_shared_null()->indicator, -1);

  ScriptValue nested = array_of({array_of({integer(7), integer(8)}), integer(9)});
  const ScriptValue* first = val_deref(&nested);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->payload.integer, 7);
  ScriptValue inner_empty = array_of({});
  // The outer array takes over inner_empty, so just the outer one is released below.
  ScriptValue outer = array_of({inner_empty});
  EXPECT_EQ(val_deref(&outer), val_shared_null()) << "empty array at depth";
  // A null pointer stays a null pointer and is not turned into the shared null, so callers can
  // tell "no record" from "no value".
  EXPECT_EQ(val_deref(nullptr), nullptr);
  val_free(&nested);
  val_free(&outer);
}

// Appending to a scalar first turns it into an array with the old value as element 0. The array
// takes over the appended records: y and z are not released here, and val_free on the array covers
// all three texts.
TEST_F(ValueTest, AppendMakesScalarTheFirstElement) {
  ScriptValue a = text("x");
  ScriptValue y = text("y"), z = text("z");
  val_append(&a, &y);
  ASSERT_EQ(a.type, VT_ARRAY);
  ASSERT_EQ(a.indicator, 2);
  val_append(&a, &z);
  ASSERT_EQ(a.indicator, 3);
  EXPECT_STREQ(a.payload.elements[0].payload.text, "x");
  EXPECT_STREQ(a.payload.elements[1].payload.text, "y");
  EXPECT_STREQ(a.payload.elements[2].payload.text, "z");
  val_free(&a);
}

TEST_F(ValueTest, CopyGivesOwnStorageAndKeepsBorrowed) {
  ScriptValue a = array_of({text("abc"), array_of({text("d")})});
  // Left uninitialized on purpose of the check: val_copy has to write the whole record and must
  // not release what the destination held before. A destination that owns something has to be
  // released first.
  ScriptValue b;
  val_copy(&b, &a);
  ASSERT_NE(b.payload.elements, a.payload.elements);
  EXPECT_NE(b.payload.elements[0].payload.text, a.payload.elements[0].payload.text);
  EXPECT_NE(b.payload.elements[1].payload.elements, a.payload.elements[1].payload.elements);
  // The original goes first, so a pointer still shared at either depth would be read after its
  // release by the checks below.
  val_free(&a);
  EXPECT_STREQ(b.payload.elements[0].payload.text, "abc") << "copy survives the original";
  EXPECT_STREQ(b.payload.elements[1].payload.elements[0].payload.text, "d");
  val_free(&b);

  char borrowed[] = "env";
  ScriptValue ref = {0, VT_TEXT_REF, {}};
  ref.payload.text = borrowed;
  val_copy(&b, &ref);
  // A borrowed text is copied as the same pointer, so the array behind it must outlive both
  // records. Neither owns it, and b can be overwritten next without a release.
  EXPECT_EQ(b.payload.text, borrowed);

  // A null text column keeps its buffer; a copy must not share it.
  ScriptValue column = text("stale");
  column.indicator = -1;
  val_copy(&b, &column);
  EXPECT_EQ(b.type, VT_TEXT);
  EXPECT_EQ(b.payload.text, nullptr);
  val_free(&b);
  val_free(&column);
}

// Clearing an array goes down into its elements and keeps their count and types, so the result is
// still a fitting target for val_assign. Owned texts are dropped, not just marked null.
TEST_F(ValueTest, ClearKeepsTypeAndShape) {
  ScriptValue five = integer(5);
  val_clear(&five);
  EXPECT_EQ(five.type, VT_INT);
  EXPECT_TRUE(val_is_null(&five));
  EXPECT_EQ(render(five), "");

  ScriptValue a = array_of({text("a"), integer(1)});
  val_clear(&a);
  EXPECT_EQ(a.indicator, 2);
  EXPECT_EQ(a.payload.elements[0].type, VT_TEXT);
  EXPECT_EQ(a.payload.elements[0].payload.text, nullptr);
  EXPECT_TRUE(val_is_null(&a.payload.elements[1]));
  val_free(&a);
}

// The value is rendered first, then cut up, so the number 123 gives the texts "1", "2" and "3". A
// null and an empty text both give an empty array, not an array with one null in it.
TEST_F(ValueTest, SplitChars) {
  ScriptValue n = integer(123);
  val_split_chars(&ctx, &n);
  ASSERT_EQ(n.type, VT_ARRAY);
  ASSERT_EQ(n.indicator, 3);
  EXPECT_STREQ(n.payload.elements[0].payload.text, "1");
  EXPECT_STREQ(n.payload.elements[2].payload.text, "3");
  val_free(&n);

  ScriptValue null_v = {};
  val_set_null(&null_v);
  val_split_chars(&ctx, &null_v);
  EXPECT_EQ(null_v.type, VT_ARRAY);
  EXPECT_EQ(null_v.indicator, 0);

  ScriptValue empty = text("");
  val_split_chars(&ctx, &empty);
  EXPECT_EQ(empty.indicator, 0);
  val_free(&empty);
}

// Elements are rendered in order and nested arrays are entered on the way: "a", 5, then "b" and
// "c" give "a5bc". The record itself becomes the text, so it is released once, as a text. Joining
// nothing gives an empty text, not a null.
TEST_F(ValueTest, JoinFlattensAndSkipsNulls) {
  ScriptValue a = array_of({text("a"), integer(5), array_of({text("b"), text("c")})});
  val_join(&ctx, &a);
  ASSERT_EQ(a.type, VT_TEXT);
  EXPECT_STREQ(a.payload.text, "a5bc");
  val_free(&a);

  ScriptValue null_int = integer(0);
  null_int.indicator = -1;
  ScriptValue b = array_of({text("a"), null_int, text("b")});
  val_join(&ctx, &b);
  EXPECT_STREQ(b.payload.text, "ab");
  val_free(&b);

  ScriptValue empty = array_of({});
  val_join(&ctx, &empty);
  EXPECT_EQ(empty.type, VT_TEXT);
  EXPECT_STREQ(empty.payload.text, "");
  val_free(&empty);
}

// A scalar text assigned to an array is spread over it by character, and each character is
// converted to the type of its element. "1x3" therefore gives 1, null, 3, and the bad character
// does not stop the ones after it.
TEST_F(ValueTest, AssignTextIntoIntArray) {
  struct Row {
    const char* source;
    const char* expected;  // elements rendered, '_' for null
    const char* why;
  };
  const Row rows[] = {
      {"123", "123", "one digit per element"},
      {"12", "12_", "short source clears the rest"},
      {"1x3", "1_3", "a character that is not a number gives null"},
      {"12345", "123", "extra characters ignored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScriptValue dest = {};
    val_new_array(&dest, 3, VT_INT);
    ScriptValue src = text(row.source);
    val_assign(&ctx, &dest, &src);
    std::string got;
    for (int i = 0; i < 3; ++i) {
      const ScriptValue& e = dest.payload.elements[i];
      EXPECT_EQ(e.type, VT_INT);
      // A null gets its own mark, so it cannot be mistaken for a converted 0.
      got += val_is_null(&e) ? "_" : std::to_string(e.payload.integer);
    }
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(dest.indicator, 3);
    val_free(&dest);
    val_free(&src);
  }
}

// The destination keeps both its count and its element types: texts become numbers in the first
// assignment, numbers become texts in the second. Missing source elements give nulls and surplus
// ones are ignored.
TEST_F(ValueTest, AssignArrayKeepsDestinationCount) {
  ScriptValue four = {};
  val_new_array(&four, 4, VT_INT);
  // Filled with 9 so that a leftover old value in the last two elements would show. Plain
  // overwriting is fine here because integers own no storage.
  for (int i = 0; i < 4; ++i) four.payload.elements[i] = integer(9);
  ScriptValue two = array_of({text("1"), text("2")});
  val_assign(&ctx, &four, &two);
  EXPECT_EQ(four.indicator, 4);
  EXPECT_EQ(four.payload.elements[0].payload.integer, 1);
  EXPECT_EQ(four.payload.elements[1].payload.integer, 2);
  EXPECT_TRUE(val_is_null(&four.payload.elements[2]));
  EXPECT_TRUE(val_is_null(&four.payload.elements[3]));

  ScriptValue small = {};
  val_new_array(&small, 2, VT_TEXT);
  val_assign(&ctx, &small, &four);
  EXPECT_EQ(small.indicator, 2);
  EXPECT_STREQ(small.payload.elements[0].payload.text, "1");
  EXPECT_STREQ(small.payload.elements[1].payload.text, "2");
  val_free(&four);
  val_free(&two);
  val_free(&small);
}

TEST_F(ValueTest, AssignScalarConvertsToDestinationType) {
  // The destination starts as a null of type VT_DATE. The type alone decides what the text is
  // converted to.
  ScriptValue date = {-1, VT_DATE, {}};
  ScriptValue src = text("4/5/1997");
  val_assign(&ctx, &date, &src);
  ASSERT_EQ(date.type, VT_DATE);
  ASSERT_FALSE(val_is_null(&date));
  EXPECT_EQ(date.payload.date.year, 1997);
  EXPECT_EQ(date.payload.date.month, 4);
  EXPECT_EQ(date.payload.date.day, 5);
  val_free(&src);

  src = text("hello");
  val_assign(&ctx, &date, &src);
  EXPECT_EQ(date.type, VT_DATE);
  // A failed conversion must not leave the earlier 1997 date in place.
  EXPECT_TRUE(val_is_null(&date));
  val_free(&src);

  // An array source gives its first scalar; assigning a value to itself
  // keeps it.
  ScriptValue n = integer(0);
  ScriptValue arr = array_of({text("42"), text("7")});
  val_assign(&ctx, &n, &arr);
  EXPECT_EQ(n.type, VT_INT);
  EXPECT_EQ(n.payload.integer, 42);
  ScriptValue t = text("same");
  // Source and destination are the same record, so the text must be secured before the old value
  // is released.
  val_assign(&ctx, &t, &t);
  EXPECT_STREQ(t.payload.text, "same");
  // The source is a scalar text, so it is spread by character: "7" goes to element 0 and element 1
  // becomes null. Element 1 is also the source, so its text must be taken before the array is
  // written.
  val_assign(&ctx, &arr, &arr.payload.elements[1]);  // an element into its own array
  EXPECT_STREQ(arr.payload.elements[0].payload.text, "7");
  EXPECT_TRUE(val_is_null(&arr.payload.elements[1]));
  val_free(&arr);
  val_free(&t);
}

}  // namespace
}  // namespace quib
