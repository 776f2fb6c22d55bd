// Comparisons with their text-versus-number rules, between, in (with the
// short-cut under skip) and the like operator.
#include <string>

#include "expr_fixture.h"

namespace quib::testing {
namespace {

using CompareTest = ExprTest;

TEST_F(CompareTest, TextAndNumberRules) {
  // One text operand is enough to turn the other into its rendered text: 10 < "9" holds because
  // the character 1 sorts before 9. The date row fails for the same reason, as 12/1/1997 starts
  // with 1 and the text with 4. Times compare as numbers, 100000 against 93000, where their texts
  // would give the opposite answer. The byte \xe9 is 233 when unsigned and sorts after z, which is
  // 122; as a signed char it would be negative. Infinity minus infinity produces the NaN in the
  // last two rows.
  const EvalRow rows[] = {
      {"10 < 9", "False", false, "two integers compare as numbers"},
      {"10 < \"9\"", "True", false, "number against text compares as texts"},
      {"\"9\" > 10", "True", false, "text on the left, too"},
      {"1 = \"1.0\"", "False", false, "the texts 1 and 1.0 differ"},
      {"2 = 2.0", "True", false, "an integer meets a float as a float"},
      {"\"abc\" = \"ABC\"", "False", false, "case-sensitive"},
      {"\"\" < \"a\"", "True", false, "the empty text is the smallest"},
      {"\"ab\" < \"abc\"", "True", false, "a prefix is the smaller"},
      {"\"\xe9\" > \"z\"", "True", false, "bytes compare unsigned"},
      {"true = 1", "True", false, "a boolean is 0 or 1"},
      {"true = \"True\"", "True", false, "and renders as True"},
      {"12/1/1997 > 4/6/1997", "True", false, "dates compare chronologically"},
      {"12/1/1997 > \"4/6/1997\"", "False", false, "a date against text compares rendered"},
      {"10:00:00 < 9:30:00", "False", false, "times as hhmmss numbers"},
      {"null = null", "", true, "null on both sides"},
      {"null <> 1", "", true, "null on the left"},
      {"1 < null", "", true, "null on the right"},
      {"1.0 / 0 - 1.0 / 0 = 0", "False", false, "NaN equals nothing"},
      {"1.0 / 0 - 1.0 / 0 <> 0", "True", false, "and differs from everything"},
  };
  check_rows(run, rows, std::size(rows));
}

TEST_F(CompareTest, EveryOperatorOnEachOrder) {
  // Each letter of results answers the operator at the same position in ops below: for 1 and 2,
  // FTFTTF means that <, <> and <= hold. The two rows with the extreme integers would catch a
  // comparison done by subtraction, since -2147483648 - 2147483647 wraps to 1 in 32 bits and would
  // make the smaller number look larger.
  struct Row {
    const char* left;
    const char* right;
    const char* results;  // = < > <> <= >= as T or F
  } rows[] = {
      {"1", "2", "FTFTTF"},
      {"2", "2", "TFFFTT"},
      {"3", "2", "FFTTFT"},
      {"\"a\"", "\"b\"", "FTFTTF"},
      {"2.5", "2", "FFTTFT"},
      {"-3", "2", "FTFTTF"},
      {"-2147483648", "2147483647", "FTFTTF"},
      {"2147483647", "-2147483648", "FFTTFT"},
  };
  // The order must match the letters in the results strings; moving an operator here means
  // reordering every one of those strings.
  const char* ops[] = {"=", "<", ">", "<>", "<=", ">="};
  for (const Row& r : rows) {
    // The limit is both the number of operators and the length of each results string, so a new
    // operator has to change all three.
    for (int i = 0; i < 6; ++i) {
      std::string e = std::string(r.left) + " " + ops[i] + " " + r.right;
      SCOPED_TRACE(e);
      EXPECT_EQ(eval(e).text, r.results[i] == 'T' ? "True" : "False");
    }
  }
}

TEST_F(CompareTest, Between) {
  run.define("x", "1");
  // The test behaves like x >= low and x <= high under three-valued logic. In 1 between null and 0
  // the first half is null and the second false, which gives false; in 1 between 0 and null the
  // halves are true and null, which gives null. The first and after between separates the bounds,
  // so only a second one can be the logical operator. With x at 1 the computed bounds are 1 and 3.
  const EvalRow rows[] = {
      {"1 between 1 and 10", "True", false, "the lower bound is included"},
      {"10 between 1 and 10", "True", false, "the upper bound is included"},
      {"0 between 1 and 10", "False", false, "below"},
      {"5 between 10 and 1", "False", false, "bounds are not reordered"},
      {"1 between null and 0", "False", false, "null and false is false"},
      {"1 between 0 and null", "", true, "true and null is null"},
      {"1 between 0", "", true, "no and: null"},
      {"2 between x + 0 and x * 3", "True", false, "bounds take arithmetic"},
      {"5 between 1 and 3 or true", "True", false, "or applies to the whole test"},
      {"2 between 1 and 3 and false", "False", false, "a second and is the logical one"},
      {"not 5 between 1 and 3", "True", false, "negation goes in front"},
  };
  check_rows(run, rows, std::size(rows));
}

TEST_F(CompareTest, In) {
  run.define("arr", "{1, 2, 3}");
  // A null element counts only when no element matches: 4 in {1, null} is null, but 1 in {1, null}
  // is already decided. In 2 in arr and true the operand is arr and true, which takes the first
  // element, 1, and gives True; a boolean compares as 1, so 2 does not match.
  const EvalRow rows[] = {
      {"3 in {1, 2, 3}", "True", false, "found"},
      {"4 in {1, 2, 3}", "False", false, "not found"},
      {"4 in {1, null}", "", true, "not found, but a null compared"},
      {"1 in {1, null}", "True", false, "found before the null"},
      {"null in {1}", "", true, "a null tested value"},
      {"\"2\" in {1, 2}", "True", false, "text against numbers compares rendered"},
      {"2 in {{2, 9}, 5}", "True", false, "a nested list compares by its first element"},
      {"9 in {{2, 9}}", "False", false, "only the first element of a nested list"},
      {"2 in arr", "True", false, "an array variable is the whole list"},
      {"5 in 5", "True", false, "one value"},
      {"2 in arr and true", "False", false, "the operand takes the and: 2 in (arr and true)"},
      {"(2 in arr) and true", "True", false, "parentheses end it"},
  };
  check_rows(run, rows, std::size(rows));

  // The parenthesis holds one expression, 2. The missing closing parenthesis is accepted silently
  // at the comma, so 1 is compared with 2 alone and the comma is left for the caller.
  Outcome paren = eval("1 in (2, 1)");
  EXPECT_EQ(paren.text, "False") << "only braces make a list";
  EXPECT_EQ(paren.next, ",");
}

// Under skip nothing is compared (the list is still read past) and in is
// false; the other comparisons still run.
TEST_F(CompareTest, SkippedCode) {
  // All three expressions are evaluated while the flag is set and checked only after it is
  // cleared, so the outcomes are kept in variables.
  run.get()->scope->skip = 1;
  Outcome in = eval("1 in {1, 2}");
  Outcome eq = eval("1 = 1");
  Outcome like = eval("\"ab\" like \"a%\"");
  run.get()->scope->skip = 0;
  // The value 1 is in the list, so outside skipped code this would be True; False shows that the
  // elements were not compared. The result is a definite False and not null, and the empty rest
  // shows that the closing brace was read.
  EXPECT_EQ(in.text, "False");
  EXPECT_FALSE(in.is_null);
  EXPECT_EQ(in.next, "");
  EXPECT_EQ(eq.text, "True");
  EXPECT_EQ(like.text, "True");
}

TEST_F(CompareTest, LikeOperator) {
  // C++ needs the backslash doubled, so the script sees a single one before the percent sign. In
  // the date row the underscore matches exactly the one character 5, and the final % takes the
  // year. In "a" like 1 + 1 the sum is worked out first, and its text 2 is the pattern.
  const EvalRow rows[] = {
      {"\"abc\" like \"a%\"", "True", false, "text against pattern"},
      {"\"abc\" like \"A%\"", "False", false, "case-sensitive"},
      {"123 like \"1%\"", "True", false, "a number matches through its text"},
      {"4/5/1997 like \"4/_/%\"", "True", false, "a date through its rendered text"},
      {"\"50%\" like \"50\\%\"", "True", false, "the backslash escapes"},
      {"\"50x\" like \"50\\%\"", "False", false, "escaped % is literal"},
      {"\"a\" like 1 + 1", "False", false, "the pattern takes arithmetic"},
      {"null like \"%\"", "", true, "null text"},
      {"\"a\" like null", "", true, "null pattern"},
      {"not \"abc\" like \"a%\"", "False", false, "not takes the whole like"},
  };
  check_rows(run, rows, std::size(rows));
}

}  // namespace
}  // namespace quib::testing
