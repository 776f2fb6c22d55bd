// Exact decimals: canonical parsing, exact comparison and arithmetic at the
// edges (carries, borrows, signs, scales, the digit limit), rounding, the
// int32 and double conversions, and pictures filled from all the digits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/run.h"
#include "values/decimal.h"
#include "values/picture.h"
#include "values/value.h"
#include "tests/values/value_makers.h"

namespace quib {
namespace {

using namespace test_values;

// Takes over a malloc'd result: the text is copied before the buffer is released. A null pointer
// becomes the word "null", so tables can expect a failure like any other text; free accepts the
// null pointer.
std::string take(char* owned) {
  std::string s = owned != nullptr ? owned : "null";
  std::free(owned);
  return s;
}

// Canonical text has no plus sign, no exponent and at least one integer digit, but keeps the
// fraction digits as its scale. An exponent moves the point: "12.5e1" uses up its one fraction
// digit and gives 125, while "1.25E-3" goes from two fraction digits to five, 0.00125.
TEST(DecimalTest, Parse) {
  struct Row {
    const char* text;
    const char* expected;
    const char* why;
  };
  const Row rows[] = {
      {"0", "0", ""},
      {"-0.00", "0.00", "zero has no sign, keeps its scale"},
      {"+12", "12", "plus sign"},
      {"000123.4500", "123.4500", "leading zeros dropped, trailing kept"},
      {".5", "0.5", "no integer digits"},
      {"5.", "5", "no fraction digits"},
      {"  42  ", "42", "blanks"},
      {"1e3", "1000", ""},
      {"1.25E-3", "0.00125", ""},
      {"12.5e1", "125", "fraction digits used up first"},
      {"99999999999999999999", "99999999999999999999", "beyond 64 bits"},
      {"", "null", "empty"},
      {".", "null", "no digits"},
      {"1.2.3", "null", "second point"},
      {"12abc", "null", "trailing text"},
      {"0x10", "null", "no hex"},
      {"inf", "null", "no infinity"},
      {"1e", "null", "exponent without digits"},
      {"1e5000", "null", "exponent beyond the digit limit"},
      {"- 5", "null", "blank after the sign"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(take(val_decimal_parse(row.text)), row.expected) << row.text;
  }
  // All nines, so no digit can be dropped as a leading zero and the count is exactly the limit.
  // One more digit must give null, not a shortened number.
  std::string limit(DECIMAL_MAX_DIGITS, '9');
  EXPECT_EQ(take(val_decimal_parse(limit.c_str())), limit) << "the largest digit count";
  EXPECT_EQ(take(val_decimal_parse((limit + "9").c_str())), "null") << "one digit more";
}

// Order follows the value, not the text: "10" is above "9.99" though '1' sorts before '9', and
// "1.5" equals "1.50" despite the different scales.
TEST(DecimalTest, CompareIsExact) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  const Row rows[] = {
      {"1.5", "1.50", 0},
      {"0", "0.000", 0},
      {"-1", "1", -1},
      {"-2", "-1", -1},
      {"10", "9.99", 1},
      {"0.1", "0.09", 1},
      {"9007199254740993", "9007199254740992", 1},  // equal as doubles
      {"-0.5", "0", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(val_decimal_compare(row.a, row.b), row.expected);
    // Swapping the operands must flip the sign exactly, so results are compared as -1, 0 and 1,
    // not just as negative or positive.
    EXPECT_EQ(val_decimal_compare(row.b, row.a), -row.expected);
  }
}

// A sum or difference has the larger scale of its operands, so 1 - 1.00 is "0.00". A product adds
// the scales: 1.50 * 2.5 has 2 + 1 places, "3.750", with the last zero kept. A zero result has no
// minus sign, whatever the operands' signs.
TEST(DecimalTest, Arithmetic) {
  struct Row {
    const char* a;
    char op;
    const char* b;
    const char* expected;
  };
  const Row rows[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"999.99", '+', "0.01", "1000.00"},
      {"1.5", '+', "2.25", "3.75"},
      {"1", '-', "1.00", "0.00"},
      {"1000", '-', "0.001", "999.999"},
      {"5", '-', "7.5", "-2.5"},
      {"-5", '-', "-7.5", "2.5"},
      {"-1.5", '+', "1.5", "0.0"},
      {"9223372036854775807", '+', "1", "9223372036854775808"},
      {"1.50", '*', "2.5", "3.750"},
      {"-3", '*', "0.5", "-1.5"},
      {"0", '*', "-7", "0"},
      {"99999999999", '*', "99999999999", "9999999999800000000001"},
      {"123456.78", '*', "100", "12345678.00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + row.op + row.b);
    // Subtraction is val_decimal_add with its last argument true; there is no separate function
    // for it here.
    char* r = row.op == '*' ? val_decimal_mul(row.a, row.b) : val_decimal_add(row.a, row.b, row.op == '-');
    EXPECT_EQ(take(r), row.expected);
  }
  // The product of two 600-digit nines has 1200 digits.
  std::string big(600, '9');
  EXPECT_EQ(take(val_decimal_mul(big.c_str(), big.c_str())), "null") << "product beyond the digit limit";
  EXPECT_EQ(take(val_decimal_negate("0.00")), "0.00");
  EXPECT_EQ(take(val_decimal_negate("-4.5")), "4.5");
}

// Ties round away from zero: -2.5 becomes -3. A carry may add an integer digit, 9.995 to 10.00; a
// missing scale is filled with zeros, 7 to 7.00; and -0.004 loses its sign once it rounds to zero.
// A negative number of places gives null.
TEST(DecimalTest, RoundAndConvert) {
  EXPECT_EQ(take(val_decimal_round("2.345", 2)), "2.35");
  EXPECT_EQ(take(val_decimal_round("-2.5", 0)), "-3");
  EXPECT_EQ(take(val_decimal_round("9.995", 2)), "10.00");
  EXPECT_EQ(take(val_decimal_round("-0.004", 2)), "0.00");
  EXPECT_EQ(take(val_decimal_round("7", 2)), "7.00");
  EXPECT_EQ(take(val_decimal_round("7", -1)), "null");
  int32_t n = 0;
  // The fraction is cut off, not rounded. Rounding 2147483647.99 would give 2147483648, which no
  // longer fits an int32_t.
  EXPECT_TRUE(val_decimal_to_int32("2147483647.99", &n));
  EXPECT_EQ(n, 2147483647);
  EXPECT_FALSE(val_decimal_to_int32("2147483648", &n));
  EXPECT_FALSE(val_decimal_to_int32("-2147483649", &n));
  EXPECT_FALSE(val_decimal_to_int32("12345678901", &n));
  // EXPECT_EQ on doubles is exact, so the conversion must give the very double the compiler makes
  // of the same literal.
  EXPECT_EQ(val_decimal_to_double("123456.78"), 123456.78);
  EXPECT_EQ(take(val_decimal_from_double(1e20)), "100000000000000000000");
  EXPECT_EQ(take(val_decimal_from_double(-0.0)), "0");
  // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negates it first
  // would overflow.
  EXPECT_EQ(take(val_decimal_from_int64(INT64_MIN)), "-9223372036854775808");
}

// Exact values must reach the picture without passing through a double: 12345678901234567.5 has 18
// significant digits, and its tie still has to round up to ...568. A value with more integer
// digits than the picture has places, such as 12345.6 in "9,999.99", turns the digit places into
// question marks.
TEST(DecimalTest, PicturesUseEveryDigit) {
  struct Row {
    const char* value;
    const char* picture;
    const char* expected;
  };
  const Row rows[] = {
      {"123456.785", "999,999.99", "123,456.79"},       // a double would give .78
      {"12345678901234567.5", "99999999999999999", "12345678901234568"},
      {"-1234.5", "-$$,$$9.99", "-$1,234.50"},
      {"0.125", "9.99", "0.13"},
      {"12345.6", "9,999.99", "?,???.??"},
      {"3000000000", "xxxxxxxxxx", "3000000000"},
  };
  RunContext ctx{};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value) + " in " + row.picture);
    ScriptValue v = exact(row.value);
    std::string picture = row.picture;
    // The result is written over the picture itself, so each row formats its own writable copy.
    pic_format(&ctx, &v, picture.data());
    val_free(&v);
    EXPECT_EQ(picture, row.expected);
  }
}

}  // namespace
}  // namespace quib
