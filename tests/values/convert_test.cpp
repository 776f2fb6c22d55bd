// Conversions and value text: rendering of every type, the number parser
// (including bad input), booleans, the conversion matrix with the date
// number and float truncation, timestamp text with its fraction, promotion
// and unification.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/run.h"
#include "values/value.h"
#include "tests/values/value_makers.h"


namespace quib {
namespace {

using namespace test_values;



// Google Test builds a new fixture object for each test, so each one starts with a zeroed run
// context and nothing carries over between them.
class ConvertTest : public ::testing::Test {
 protected:
  RunContext ctx{};
};

// Covers the text form of each kind, with integers chosen at the points where the digit count or
// the sign changes. A null renders as empty text whatever its type. The year -1 appears as 65536 -
// 1 = 65535, although other conversions read the year as signed.
TEST_F(ConvertTest, Render) {
  struct Row {
    ScriptValue value;
    const char* expected;
    const char* why;
  };
  const Row rows[] = {
      {date(1997, 4, 5), "4/5/1997", "month first, no zero fill"},
      {time_of_day(9, 5, 7), "09:05:07", "two digits per field"},
      {stamp(1997, 4, 5, 9, 5, 7, 0), "4/5/1997 09:05:07", "no fraction"},
      {stamp(1997, 4, 5, 9, 5, 7, 500), "4/5/1997 09:05:07.000000500", "nine fraction digits"},
      {date(-1, 1, 1), "1/1/65535", "the year prints as unsigned 16-bit"},
      {boolean(7), "True", "any non-zero"},
      {boolean(0), "False", ""},
      {integer(INT32_MIN), "-2147483648", "%ld"},
      {integer(INT32_MAX), "2147483647", "%ld, ten digits"},
      {integer(0), "0", "zero"},
      {integer(7), "7", "one digit"},
      {integer(-10), "-10", "two digits, a zero last"},
      {integer(100), "100", "three digits, zeros last"},
      {integer(-9909), "-9909", "a zero inside a pair"},
      {integer(1000001), "1000001", "odd length, zeros inside"},
      {integer(9), "9", "the largest of one digit"},
      {integer(99), "99", "the largest of two digits"},
      {integer(999999999), "999999999", "the largest of nine digits"},
      {integer(1000000000), "1000000000", "the smallest of ten digits"},
      {integer(-1000000000), "-1000000000", "ten digits and a sign"},
      {real(0.1), "0.1", "%g"},
      {exact("-123456789012345678901234567890.125"), "-123456789012345678901234567890.125", "all digits"},
      {null_of(VT_DECIMAL), "", "null decimal"},
      {real(1234567.0), "1.23457e+06", "%g six digits"},
      {null_of(VT_INT), "", "null integer"},
      {null_of(VT_DATE), "", "null date"},
      {null_of(VT_TEXT), "", "null text without pointer"},
      {null_of(0), "", "unknown type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(render(row.value), row.expected);
    // The copy shares the row's digits, so this releases the row's own memory; the row must not be
    // rendered again after it.
    ScriptValue owner = row.value;  // the exact decimal owns its digits
    val_free(&owner);
  }
}

// Floats render as printf's "%g" byte for byte, whichever way the text is
// made (short decimals take a path of their own): the edges of that path's
// range and digit count, signs, zeros, values that are no short decimal,
// and a sweep of short decimals at every scale and of arbitrary doubles.
TEST_F(ConvertTest, FloatsRenderAsPrintfDoes) {
  // The C library gives the expected text, so no expected strings have to be kept by hand. With
  // six significant digits the result fits well inside 64 bytes.
  auto printf_g = [](double d) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", d);
    return std::string(buf);
  };
  // The values crowd the points where %g changes form: 1e-4 prints as 0.0001 but 1e-5 as 1e-05,
  // and 999999.4 prints as 999999 but 999999.9 as 1e+06. The sign of -0.0 must survive as well.
  const double edges[] = {
      1e-4, 9.9999e-5, 0.00010000000000000002, 1e-5, 999999, 999999.4, 999999.5, 999999.9, 1e6, 100000,
      123456, 123456.5, 1234567, 0.1, 0.2, 0.1 + 0.2, 1.0 / 3, 2.5, 1002.5, 1247.5, 0.000123456, 0.0001234567,
      12.345, 1.5e-4, -0.25, -1002.5, -999999, 0.0, -0.0, 7, 1e15, 1e22, 5e-324, 1.7976931348623157e308,
      HUGE_VAL, -HUGE_VAL, NAN, 0.3, 4.35, 8.675, 1.0000005, 9.9999950000000000,
  };
  for (double d : edges) {
    SCOPED_TRACE(printf_g(d));
    EXPECT_EQ(render(real(d)), printf_g(d));
  }
  // The state must not start at zero, because xorshift maps zero to itself and the sweep would
  // then repeat a single value.
  uint64_t state = 88172645463325252u;  // xorshift: the same sweep every run
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // Up to seven digits are scaled down by 10^0 to 10^11, for example 1234567 / 10^3 = 1234.567.
    // Seven digits are one more than %g prints, so part of the sweep needs rounding.
    double decimal = static_cast<double>(next() % 10000000) / std::pow(10.0, static_cast<double>(next() % 12));
    // Odd passes are negated, so both signs are covered.
    if (i % 2) decimal = -decimal;
    double bits;
    uint64_t raw = next();
    // The bits are copied, not cast, since a cast would convert the number. That lets the sweep
    // reach infinities, NaNs and very small or large exponents.
    memcpy(&bits, &raw, sizeof bits);
    for (double d : {decimal, bits}) {
      // ASSERT ends the test at the first mismatch instead of reporting up to 40000. The hexfloat
      // form gives the value exactly, where decimal output could round it.
      ASSERT_EQ(render(real(d)), printf_g(d)) << "bits " << std::hexfloat << d;
    }
  }
}

// val_to_text changes the value in place and returns a pointer only when it made new text. A null
// return is therefore no error: it also means that the value was owned text already, or is null.
TEST_F(ConvertTest, ToTextMakesOwnedCopies) {
  ScriptValue b = boolean(1);
  char* t = val_to_text(&ctx, &b);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(b.type, VT_TEXT);
  EXPECT_STREQ(b.payload.text, "True");
  EXPECT_EQ(val_to_text(&ctx, &b), nullptr) << "already owned text";
  val_free(&b);

  char borrowed[] = "ref";
  // VT_TEXT_REF points at characters the value does not own, here an array on the stack. The
  // conversion must copy them, because the VT_TEXT it leaves is later released with val_free.
  ScriptValue r = {0, VT_TEXT_REF, {}};
  r.payload.text = borrowed;
  val_to_text(&ctx, &r);
  EXPECT_EQ(r.type, VT_TEXT);
  EXPECT_NE(r.payload.text, borrowed);
  EXPECT_STREQ(r.payload.text, "ref");
  val_free(&r);

  ScriptValue n = null_of(VT_INT);
  EXPECT_EQ(val_to_text(&ctx, &n), nullptr);
  // A null keeps its old type here, whereas val_convert gives a null of the target type. The Unify
  // test below meets this case when a null integer faces text.
  EXPECT_EQ(n.type, VT_INT);
}

// The parser reports through three channels: the value, held at the nearest limit on overflow;
// errno, set to ERANGE on overflow; and the end pointer. The end pointer goes back to the start
// when no digit was read, even after blanks or a sign, so a caller can tell "no number" from a
// real 0.
TEST_F(ConvertTest, ParseInt32) {
  struct Row {
    const char* text;
    int32_t value;
    bool range_error;
    size_t consumed;
    const char* why;
  };
  // Overflow does not stop the reading: all 23 digits of the longest row are consumed. In the last
  // row the literal is split because the 5 would otherwise be read as part of the hex escape
  // before it.
  const Row rows[] = {
      {"42", 42, false, 2, "plain"},
      {"  -17x", -17, false, 5, "blanks, sign, stops at x"},
      {"+0", 0, false, 2, "plus sign"},
      {"2147483647", INT32_MAX, false, 10, "largest"},
      {"-2147483648", INT32_MIN, false, 11, "smallest"},
      {"2147483648", INT32_MAX, true, 10, "one past the largest"},
      {"-2147483649", INT32_MIN, true, 11, "one past the smallest"},
      {"99999999999999999999999", INT32_MAX, true, 23, "far beyond"},
      {"", 0, false, 0, "empty"},
      {"   ", 0, false, 0, "blanks only: nothing read"},
      {"-", 0, false, 0, "a lone sign"},
      {"\xc3\xa9" "5", 0, false, 0, "bytes above 127 are not digits or blanks"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Cleared for each row, otherwise ERANGE left by an earlier row would make a good one look out
    // of range.
    errno = 0;
    const char* end = nullptr;
    EXPECT_EQ(val_parse_int32(row.text, &end), row.value);
    EXPECT_EQ(errno == ERANGE, row.range_error);
    // Counts skipped blanks and the sign too: "  -17x" gives 2 + 1 + 2 = 5.
    EXPECT_EQ(static_cast<size_t>(end - row.text), row.consumed);
  }
}

// Text picks its own number type: plain digits that fit 32 bits give an integer, while a point, an
// exponent or a larger number gives a float. Text that is no number gives a null integer, even
// where it looked like a float, as with 1e999. Empty or blank text is a real 0 and not null.
TEST_F(ConvertTest, ToNumber) {
  struct Row {
    const char* text;
    uint16_t type;
    bool null;
    double value;
    const char* why;
  };
  const Row rows[] = {
      {" 42 ", VT_INT, false, 42, "blanks around an integer"},
      {"4.5", VT_FLOAT, false, 4.5, "decimal"},
      {"12.0", VT_FLOAT, false, 12, "a point makes a float"},
      {"1e3", VT_FLOAT, false, 1000, "exponent"},
      {"-.5", VT_FLOAT, false, -0.5, "no integer digits"},
      {"99999999999", VT_FLOAT, false, 99999999999.0, "too large for int32"},
      {"", VT_INT, false, 0, "empty text is zero"},
      {"   ", VT_INT, false, 0, "blanks are zero"},
      {"12abc", VT_INT, true, 0, "trailing text"},
      {"abc", VT_INT, true, 0, "not a number"},
      {"-", VT_INT, true, 0, "a lone sign"},
      {"1e999", VT_INT, true, 0, "float overflow"},
      {"1e-999", VT_FLOAT, false, 0, "underflow reads as zero"},
      {"0x10", VT_INT, true, 0, "no hexadecimal"},
      {"inf", VT_INT, true, 0, "no infinity"},
      {"nan", VT_INT, true, 0, "no NaN"},
      {"1e", VT_INT, true, 0, "exponent without digits"},
      {"5\xff", VT_INT, true, 0, "a byte above 127 after the number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScriptValue v = text(row.text);
    val_to_number(&ctx, &v);
    EXPECT_EQ(v.type, row.type);
    EXPECT_EQ(val_is_null(&v), row.null);
    if (!row.null) {
      // An int32 converts to double without loss, so one expected column serves both types.
      EXPECT_EQ(v.type == VT_INT ? v.payload.integer : v.payload.real, row.value);
    }
  }
  // Nulls and dates take other routes than text. A null becomes a null integer, and a date becomes
  // a float, because its number with the time digits does not fit 32 bits.
  ScriptValue nt = null_of(VT_TEXT);
  val_to_number(&ctx, &nt);
  EXPECT_EQ(nt.type, VT_INT);
  EXPECT_TRUE(val_is_null(&nt));
  ScriptValue b = null_of(VT_BOOL);
  val_to_number(&ctx, &b);
  EXPECT_EQ(b.type, VT_INT);
  EXPECT_TRUE(val_is_null(&b)) << "a null bool is a null integer";
  ScriptValue d = date(1997, 4, 5);
  val_to_number(&ctx, &d);
  EXPECT_EQ(d.type, VT_FLOAT);
  EXPECT_EQ(d.payload.real, 19970405000000.0);
}

// Text is judged by whether it holds a non-blank character, not by what it says. A date or time is
// true when one of its fields is non-zero, so midnight counts as false.
TEST_F(ConvertTest, ToBool) {
  struct Row {
    ScriptValue value;
    int16_t truth;
    bool null;
    const char* why;
  };
  const Row rows[] = {
      {text("0"), 1, false, "non-blank text is true"},
      {text("False"), 1, false, "even this"},
      {text(""), 0, false, "empty text"},
      {text(" \t "), 0, false, "blank text"},
      {null_of(VT_INT), 0, true, "null stays null"},
      {real(-0.0), 0, false, "negative zero"},
      {real(NAN), 1, false, "NaN is true"},
      {integer(-1), 1, false, ""},
      {date(0, 0, 1), 1, false, "any date field"},
      {time_of_day(0, 0, 0), 0, false, "midnight"},
      {stamp(0, 0, 0, 0, 0, 0, 1), 1, false, "a fraction alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScriptValue v = row.value;
    // Both sides are reduced to zero or non-zero, so the test does not fix which non-zero number
    // stands for true.
    EXPECT_EQ(val_to_bool(&v) != 0, row.truth != 0);
    // The result is a boolean even for a null source, which becomes a null boolean.
    EXPECT_EQ(v.type, VT_BOOL);
    EXPECT_EQ(val_is_null(&v), row.null);
  }
}

// The conversion matrix: one row per entry that produces a value, plus the
// null entries.
TEST_F(ConvertTest, ConvertMatrix) {
  // One conversion; the target is the type asked for, which for VT_TEXT_REF differs from the type
  // that comes back.
  struct Row {
    ScriptValue value;
    uint16_t target;
    const char* expected;  // rendered result; "null" for a null of the target
    const char* why;
  };
  // Floats beyond 32 bits keep their low 32 bits: 1e10 - 2 * 4294967296 = 1410065408, and 3e9 -
  // 4294967296 = -1294967296. Text and exact decimals outside the int32 range give null instead.
  // The digits after the point of a timestamp are a plain count of nanoseconds, so .5 means 5 ns
  // and not half a second.
  const Row rows[] = {
      {date(1997, 4, 5), VT_INT, "19970405", "YYYYMMDD"},
      {date(1997, 4, 5), VT_FLOAT, "1.99704e+13", "date number"},
      {date(1997, 4, 5), VT_TIMESTAMP, "4/5/1997 00:00:00", "midnight"},
      {date(1997, 4, 5), VT_TIME, "null", "no time in a date"},
      {date(1997, 4, 5), VT_TEXT_REF, "4/5/1997", "text target gives owned text"},
      {time_of_day(10, 30, 0), VT_INT, "103000", "hhmmss"},
      {time_of_day(10, 30, 0), VT_FLOAT, "103000", "date number of a time"},
      {time_of_day(10, 30, 0), VT_TIMESTAMP, "0/0/0 10:30:00", "date fields zero"},
      {time_of_day(10, 30, 0), VT_DATE, "null", ""},
      {stamp(1997, 4, 5, 10, 30, 0, 9), VT_DATE, "4/5/1997", "its date"},
      {stamp(1997, 4, 5, 10, 30, 15, 9), VT_TIME, "10:30:15", "its time"},
      {stamp(1997, 4, 5, 10, 30, 15, 9), VT_INT, "19970405", "time dropped"},
      {boolean(1), VT_FLOAT, "1", ""},
      {boolean(1), VT_INT, "1", ""},
      {boolean(0), VT_TEXT, "False", ""},
      {boolean(1), VT_DATE, "null", ""},
      {integer(5), VT_DATE, "null", "no date from a number"},
      {integer(5), VT_BOOL, "True", ""},
      {integer(-7), VT_FLOAT, "-7", ""},
      {integer(-7), VT_TEXT, "-7", ""},
      {real(-2.7), VT_INT, "-2", "truncated toward zero"},
      {real(2.7), VT_INT, "2", ""},
      {real(1e10), VT_INT, "1410065408", "low 32 bits"},
      {real(-1e10), VT_INT, "-1410065408", "negative wrap"},
      {real(3e9), VT_INT, "-1294967296", "above INT32_MAX wraps negative"},
      {real(std::ldexp(1.0, 70) + 786432.0), VT_INT, "786432", "beyond 64 bits still the low 32 bits"},
      {real(1e30), VT_INT, "0", "huge doubles have zero low bits"},
      {real(std::ldexp(1.0, 53) + 2.0), VT_INT, "2", "past 2^53: only even integers, low bits kept"},
      {real(-(std::ldexp(1.0, 40) + 5.0)), VT_INT, "-5", "negative beyond 32 bits"},
      {real(4294967296.0), VT_INT, "0", "2^32 itself"},
      {real(-0.0), VT_INT, "0", "negative zero"},
      {real(-4294967295.5), VT_INT, "1", "truncated, then wrapped"},
      {real(INFINITY), VT_INT, "null", "infinity has no integer"},
      {real(NAN), VT_INT, "null", "NaN has no integer"},
      {real(0.0), VT_BOOL, "False", ""},
      {real(2.5), VT_TEXT, "2.5", ""},
      {real(2.5), VT_TIME, "null", ""},
      {text("4/5/1997"), VT_DATE, "4/5/1997", ""},
      {text(" 4/5/1997  "), VT_DATE, "4/5/1997", "blanks around"},
      {text("4/5/1997 x"), VT_DATE, "null", "trailing text"},
      {text("10:30"), VT_TIME, "10:30:00", ""},
      {text("10:30 pm"), VT_TIME, "null", ""},
      {text("4/5/1997 10:30"), VT_TIMESTAMP, "4/5/1997 10:30:00", ""},
      {text("4/5/1997"), VT_TIMESTAMP, "4/5/1997 00:00:00", "date only"},
      {text("4/5/1997 10:30:00.5"), VT_TIMESTAMP, "4/5/1997 10:30:00.000000005", "fraction in nanoseconds"},
      {text("4/5/1997 10:30:00.000000500"), VT_TIMESTAMP, "4/5/1997 10:30:00.000000500", "rendered form"},
      {text("4/5/1997 10:30:00.999999999"), VT_TIMESTAMP, "4/5/1997 10:30:00.999999999", "largest fraction"},
      {text("4/5/1997 10:30:00.1000000000"), VT_TIMESTAMP, "null", "fraction too large"},
      {text("4/5/1997 10:30:00.-1"), VT_TIMESTAMP, "null", "negative fraction"},
      {text("4/5/1997 x"), VT_TIMESTAMP, "null", "trailing text"},
      {text("4/5/1997 25:00"), VT_TIMESTAMP, "null", "bad hour"},
      {text("2/30/1997 10:00"), VT_TIMESTAMP, "null", "bad date"},
      {text("12.9"), VT_INT, "12", "number text truncated"},
      {text("-12.9"), VT_INT, "-12", ""},
      {text("x"), VT_INT, "null", ""},
      {text("2147483647"), VT_INT, "2147483647", "largest int32"},
      {text("2147483648"), VT_INT, "null", "one past the largest: no wrap (was -2147483648)"},
      {text("-2147483648"), VT_INT, "-2147483648", "smallest int32"},
      {text("-2147483649"), VT_INT, "null", "one past the smallest"},
      {text("99999999999999999999"), VT_INT, "null", "was 1661992960"},
      {text("2147483647.9"), VT_INT, "2147483647", "truncates into range"},
      {text("1e10"), VT_INT, "null", "exponent beyond the range"},
      {text("1.5"), VT_INT, "1", "a fraction still truncates"},
      {text("  7"), VT_INT, "7", "leading blanks"},
      {text("7 "), VT_INT, "7", "trailing blanks"},
      {text("7x"), VT_INT, "null", "trailing text"},
      {text("12345678901234567890.25"), VT_DECIMAL, "12345678901234567890.25", "every digit"},
      {text(" -007.50 "), VT_DECIMAL, "-7.50", "leading zeros go, the scale stays"},
      {text("1.5e3"), VT_DECIMAL, "1500", "exponent"},
      {text("1,5"), VT_DECIMAL, "null", "no number"},
      {integer(INT32_MIN), VT_DECIMAL, "-2147483648", ""},
      {real(0.1), VT_DECIMAL, "0.1", "shortest decimal of the double"},
      {real(3e9), VT_DECIMAL, "3000000000", ""},
      {real(NAN), VT_DECIMAL, "null", ""},
      {boolean(1), VT_DECIMAL, "1", ""},
      {date(1997, 4, 5), VT_DECIMAL, "null", "no decimal from a date"},
      {exact("3000000000"), VT_INT, "null", "beyond int32: no wrap"},
      {exact("-2147483648.99"), VT_INT, "-2147483648", "truncated toward zero"},
      {exact("123456.78"), VT_FLOAT, "123457", "nearest double"},
      {exact("123456.78"), VT_TEXT, "123456.78", "all digits as text"},
      {exact("0.00"), VT_BOOL, "False", "zero with a scale"},
      {exact("-0.01"), VT_BOOL, "True", ""},
      {exact("5"), VT_DATE, "null", ""},
      {null_of(VT_DECIMAL), VT_INT, "null", ""},
      {text("7"), VT_FLOAT, "7", "integer text to float"},
      {text(""), VT_FLOAT, "0", "empty text reads as zero"},
      {text("  "), VT_BOOL, "False", ""},
      {null_of(VT_DATE), VT_INT, "null", "null source"},
      {null_of(VT_TEXT), VT_DATE, "null", "null text is not parsed"},
      {null_of(VT_INT), VT_TEXT, "null", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.why) + " / " + render(row.value) + " to " + std::to_string(row.target));
    // The conversion works in place, so it gets a copy. The copy still shares text or digits with
    // the row, which is why the trace text above is made before the call.
    ScriptValue v = row.value;
    val_convert(&ctx, &v, row.target);
    // A caller asking for VT_TEXT_REF gets VT_TEXT, since freshly made text needs an owner to
    // release it.
    uint16_t want_type = row.target == VT_TEXT_REF ? VT_TEXT : row.target;
    EXPECT_EQ(v.type, want_type);
    if (std::strcmp(row.expected, "null") == 0) {
      EXPECT_TRUE(val_is_null(&v));
      // A null result must keep nothing of its source. Text types are checked through the pointer,
      // the others by reading the payload as a double.
      if (!val_is_text_type(v.type)) {
        EXPECT_EQ(v.payload.real, 0.0) << "payload zeroed";
      } else {
        EXPECT_EQ(v.payload.text, nullptr);
      }
    } else {
      EXPECT_FALSE(val_is_null(&v));
      EXPECT_EQ(render(v), row.expected);
    }
    // Releases whatever the conversion left, be it text, decimal digits or a plain number, so the
    // rows need no cleanup by type.
    val_free(&v);
  }
}

// The matrix above sees these floats only through %g, which keeps six digits, so the full numbers
// are checked here.
TEST_F(ConvertTest, ExactDateNumbers) {
  ScriptValue d = date(1997, 4, 5);
  val_convert(&ctx, &d, VT_FLOAT);
  // The year counts 10^10, the month 10^8 and the day 10^6: 19970000000000 + 400000000 + 5000000.
  // The result stays below 2^53, so a double holds it exactly and plain equality works.
  EXPECT_EQ(d.payload.real, 19970405000000.0);
  ScriptValue t = stamp(1997, 4, 5, 9, 5, 7, 500000000);
  val_convert(&ctx, &t, VT_FLOAT);
  // 500000000 nanoseconds add the .5. With a fraction in the sum, the comparison allows a few
  // units of rounding in the last place.
  EXPECT_DOUBLE_EQ(t.payload.real, 19970405090507.5);
  ScriptValue neg = date(-5, 1, 2);
  val_convert(&ctx, &neg, VT_FLOAT);
  // Only the year part is negative; the month and the day are still added, which gives
  // -49898000000.
  EXPECT_EQ(neg.payload.real, -5e10 + 1e8 + 2e6) << "the year is signed";
}

// val_promote moves a value toward the target type and returns 1 for a step, 0 when there is
// nothing to do. It may stop short of the target, so callers have to look at the type afterwards.
TEST_F(ConvertTest, PromoteSteps) {
  ScriptValue d = date(1997, 4, 5);
  EXPECT_EQ(val_promote(&ctx, &d, VT_TIMESTAMP), 1);
  EXPECT_EQ(d.type, VT_TIMESTAMP);
  EXPECT_EQ(val_promote(&ctx, &d, VT_TIMESTAMP), 0);
  ScriptValue b = boolean(1);
  // A boolean reaches float within one call, although it only gets as far as an integer when the
  // target is a date.
  val_promote(&ctx, &b, VT_FLOAT);
  EXPECT_EQ(b.type, VT_FLOAT);
  ScriptValue b2 = boolean(1);
  val_promote(&ctx, &b2, VT_DATE);
  EXPECT_EQ(b2.type, VT_INT);
  ScriptValue t = text("x");
  EXPECT_EQ(val_promote(&ctx, &t, VT_TEXT_REF), 0) << "both text";
  // A return of 1 does not prove that the value changed: text stays text here. A loop that runs
  // until the result is 0 would not end on such a pair.
  EXPECT_EQ(val_promote(&ctx, &t, VT_INT), 1) << "text does not widen but reports a step";
  EXPECT_EQ(t.type, VT_TEXT);
  val_free(&t);
}

// val_unify brings two values to a common type and changes either one in place. Text wins over a
// number, and a float over an integer.
TEST_F(ConvertTest, Unify) {
  ScriptValue a = integer(3), b = text("3");
  val_unify(&ctx, &a, &b);
  EXPECT_EQ(a.type, VT_TEXT);
  EXPECT_EQ(b.type, VT_TEXT);
  EXPECT_STREQ(a.payload.text, "3");
  // The former integer now owns text of its own, so both operands have to be released before the
  // variables are used again.
  val_free(&a);
  val_free(&b);

  a = integer(3), b = real(2.5);
  val_unify(&ctx, &a, &b);
  EXPECT_EQ(a.type, VT_FLOAT);
  EXPECT_EQ(b.type, VT_FLOAT);

  // Neither kind can hold the other's fields, so both sides fall back to their date numbers as
  // floats.
  a = date(1997, 4, 5), b = time_of_day(1, 2, 3);
  val_unify(&ctx, &a, &b);
  EXPECT_EQ(a.type, VT_FLOAT);
  EXPECT_EQ(b.type, VT_FLOAT);

  // Operands that cannot meet (a null that stays an integer against text,
  // an array against a number) end the loop instead of spinning.
  a = null_of(VT_INT), b = text("x");
  val_unify(&ctx, &a, &b);
  EXPECT_EQ(a.type, VT_INT);
  // Only b is released: a is still a null integer and owns nothing.
  val_free(&b);
  ScriptValue arr = {};
  // An empty array is enough here, because the array type alone keeps the two operands apart.
  val_new_array(&arr, 0, 0);
  b = integer(1);
  val_unify(&ctx, &arr, &b);
  // Failing to meet is not reported through the values: the array comes back as it was, so code
  // that needs equal types must compare them after the call.
  EXPECT_EQ(arr.type, VT_ARRAY);
  EXPECT_EQ(b.type, VT_FLOAT) << "the integer widens once, then nothing changes";
  val_free(&arr);
}

}  // namespace
}  // namespace quib
