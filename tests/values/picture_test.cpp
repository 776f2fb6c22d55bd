// Picture formatting: the number and text pictures byte for byte (blanks
// matter), the `?` rules for nulls and overflow, the picture's own decimal
// rounding, the sign of a negative value in a floating sign run that meets no
// significant digit, and pictures or values too large for the digit buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run.h"
#include "values/picture.h"
#include "values/value.h"
#include "tests/values/value_makers.h"


namespace quib {
namespace {

using namespace test_values;

// The record is zeroed before val_set_null, so no field is left with an indeterminate value.
ScriptValue null_value() {
  ScriptValue v = {};
  val_set_null(&v);
  return v;
}

// Formats a copy of the picture, because pic_format overwrites its argument in place. The value
// arrives as a shallow copy: a text payload is still the caller's buffer, and nothing is released
// here. The brackets make leading and trailing blanks visible when a comparison fails.
std::string format(ScriptValue value, const std::string& picture) {
  RunContext ctx{};
  std::string pic = picture;
  pic_format(&ctx, &value, pic.data());
  // The string's size stays fixed while pic_format writes through the raw pointer, so a NUL
  // written inside the picture makes strlen come out shorter.
  EXPECT_EQ(pic.size(), std::strlen(pic.c_str())) << "a NUL was written into the picture";
  return "[" + std::string(pic.c_str()) + "]";
}

struct Row {
  ScriptValue value;
  const char* picture;
  // Includes the brackets that format() adds.
  const char* expected;
  const char* why;
};

// The first character of a floating run is room for the symbol, the others can hold digits. In
// "$$,$$9.99" that leaves four integer places: 1234.5 fills them and the $ lands before the 1. For
// 5 the run meets no digit, so it turns blank along with its comma. A 0 place blanks a leading
// zero, a 9 place shows it and ends the suppression, which is why "999,999,999" keeps its commas
// behind zeros. Sign places turn blank for positive values, except a plus.
TEST(PictureTest, NumberPictures) {
  const Row rows[] = {
      {real(1234.5), "$$,$$9.99", "[$1,234.50]", "floating $ meets the first digit"},
      {real(5), "$$,$$$.99", "[    $5.00]", "run reaches the last integer position"},
      {real(5), "$$,$$9.99", "[     5.00]", "a $ run ending in 9 places no symbol"},
      {real(0), "$$$.99", "[  $.00]", "zero: symbol at the last integer position"},
      {real(1234.5), "**,**9.99", "[*1,234.50]", "* run with a digit in its slot"},
      {real(5), "**,**9.99", "[*****5.00]", "* fills leading zeros and separators"},
      {real(-42), "---9", "[ -42]", "floating minus"},
      {real(42), "---9", "[  42]", "floating minus, positive value"},
      {real(-42), "(((9)", "[ (42)]", "floating parenthesis"},
      {real(42), "(((9)", "[  42 ]", "closing parenthesis blanked"},
      {real(-5), "(9)", "[(5)]", "fixed parenthesis"},
      {real(5), "(9)", "[ 5 ]", "fixed parenthesis, positive"},
      {real(-42), "$--9", "[$-42]", "fill symbol before a sign run"},
      {real(42), "$--9", "[ $42]", "fill symbol takes the blank sign's place"},
      {real(-1234.5), "-$$,$$9.99", "[-$1,234.50]", "fixed sign before a $ run"},
      {real(-5), "999-", "[005-]", "trailing minus"},
      {real(5), "999-", "[005 ]", "trailing minus blanked"},
      {real(-5), "+999", "[-005]", "leading plus shows minus"},
      {real(5), "+999", "[+005]", "leading plus"},
      {real(-5), "999", "[005]", "no sign position drops the sign"},
      {real(42), "000", "[ 42]", "0 suppresses leading zeros"},
      {real(0), "000", "[   ]", "all zeros blank"},
      {real(0), "009", "[  0]", "9 shows the last zero"},
      {real(101), "000", "[101]", "inner zero after a digit stays"},
      {real(42), "####", "[ #42]", "# run"},
      {real(1234567), "999,999,999", "[001,234,567]", "literals among digits"},
      {real(3.14159), "9.999", "[3.142]", "rounded to three places"},
      {real(-0.001), "9.99", "[0.00]", "rounds to zero"},
      {real(-0.001), "-9.99", "[ 0.00]", "a value rounding to zero has no sign"},
      {real(0.25), ".99", "[.25]", "fraction positions only"},
      {real(-0.25), "-.99", "[-.25]", "negative with fraction positions only"},
      {real(-0.5), "--.99", "[ -.50]", "sign run meets the last integer position"},
      {real(-1.5), "9.99-", "[1.50-]", "trailing minus after the fraction"},
      {real(1.5), "9.99+", "[1.50+]", "trailing plus"},
      {integer(7), "99", "[07]", "integer value"},
      {text(" 42 "), "999", "[042]", "number text"},
      {real(5), "99.", "[05.]", "a point with no fraction positions"},
      {real(1.5), "9.9.9", "[1.5.0]", "a second point is a literal among fraction positions"},
      {real(5), "$$", "[$5]", "a two-character run holds one digit"},
      {real(12), "9x9", "[1x2]", "x after a digit position is a literal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.picture) + ": " + row.why);
    // Compared as whole strings, so a blank too many or a symbol one place off fails the row.
    EXPECT_EQ(format(row.value, row.picture), row.expected);
  }
}

// The picture rounds the 17-digit decimal expansion half away from zero,
// not the binary value half to even as "%.*f" does.
TEST(PictureTest, DecimalRounding) {
  // Digits are rounded as decimal text, before they are laid into the places. 9.995 expands to
  // 9.9949999999999992, whose third decimal is a 4, so it gives 9.99; the exact decimal "9.995"
  // would give 10.00. A carry counts as a real digit: 9.96 becomes 10.0, which needs two integer
  // places and finds one in "9.9", while 99.96 becomes 100.0 and fits the three of "999.9".
  const Row rows[] = {
      {real(0.125), "9.99", "[0.13]", "binary-exact tie rounds up"},
      {real(2.5), "9", "[3]", "tie rounds up, not to even"},
      {real(-2.5), "-9", "[-3]", "tie rounds away from zero"},
      {real(0.5), "9", "[1]", "half to one"},
      {real(9.995), "99.99", "[09.99]", "17 digits of 9.995 are 9.9949999999999992"},
      {real(9.96), "9.9", "[?.?]", "rounding carries out of the integer positions"},
      {real(99.96), "999.9", "[100.0]", "carry into a new digit that fits"},
      {real(1e20), "999999999999999999999", "[100000000000000000000]", "large exact value"},
      {real(123456789012345678901.0), "999999999999999999999", "[123456789012345680000]",
       "zeros beyond the 17th significant digit"},
      {real(0.000001), ".999999", "[.000001]", "small fraction"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.picture) + ": " + row.why);
    EXPECT_EQ(format(row.value, row.picture), row.expected);
  }
}

// The whole number is given up as soon as its integer part has more digits than the picture has
// integer places: 12345.6 needs five and "9,999.99" has four. Each digit place then shows a
// question mark, while the point and the commas stay and a sign place turns blank. Nulls and texts
// that are no number end the same way. With ".99" there is no integer place at all, so 1.25 is
// already too large.
TEST(PictureTest, QuestionMarks) {
  const Row rows[] = {
      {null_value(), "999.99", "[???.??]", "null value"},
      {null_value(), "$$,$$9.99", "[$?,???.??]", "null keeps the point, literals and symbol"},
      {text("abc"), "99", "[??]", "text that is not a number"},
      {real(1.25), ".99", "[.??]", "magnitude 1 with fraction positions only"},
      {real(12345.6), "9,999.99", "[?,???.??]", "too large: literals stay"},
      {real(-12345.6), "-9,999.99", "[ ?,???.??]", "overflow is shown unsigned"},
      {real(12345), "999", "[???]", "integer-only picture overflows instead of dropping digits"},
      {real(-1234), "999", "[???]", "negative overflow with the sign taking a digit"},
      {real(-123), "999", "[123]", "the sign may take a digit place only when it is a zero"},
      {real(1e300), "9.99", "[?.??]", "fixed-point text longer than the buffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.picture) + ": " + row.why);
    EXPECT_EQ(format(row.value, row.picture), row.expected);
  }
}

// A floating sign run that never meets a significant digit must still show
// the sign of a negative value, left of the first digit shown.
TEST(PictureTest, SignOfShortNegativeInSignRun) {
  // In "---9" the value -5 fills the run's two digit places with suppressed zeros, and the first
  // digit shown is the 5 in the 9 place. The minus then goes directly to its left, giving two
  // blanks, "-5". With "$--9" the fill symbol moves along and stands left of the sign. In "--0.99"
  // no integer digit is shown for -0.5, so the sign stands directly before the point.
  const Row rows[] = {
      {real(-5), "---9", "[  -5]", "fault: the minus was lost"},
      {real(-5), "(((9)", "[  (5)]", "fault: the parenthesis was lost"},
      {real(-5), "+++9", "[  -5]", "a plus run shows minus"},
      {real(-5), "$--9", "[ $-5]", "fill symbol goes with the sign"},
      {real(-5), "*--9", "[**-5]", "* fill"},
      {real(-5), "--,--9", "[    -5]", "separator inside the run"},
      {real(-5), "--09", "[  -5]", "a suppressed 0 between run and digit"},
      {real(-0.5), "--9.99", "[ -0.50]", "first digit shown is the 9's zero"},
      {real(-0.5), "--0.99", "[  -.50]", "sign goes before the point"},
      {real(5), "---9", "[   5]", "positive values unchanged"},
      {real(5), "$--9", "[   5]", "positive: the run ending in 9 shows no symbol"},
      {real(-5), "999", "[005]", "no sign position: still no sign"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.picture) + ": " + row.why);
    EXPECT_EQ(format(row.value, row.picture), row.expected);
  }
}

// A picture without digit places is filled with the value's rendered text, from the left: each x,
// in either case, takes the next character and the other characters stay as they are. Places left
// over turn blank, so 12 in "xxxx" ends in two blanks. "#" alone has neither an x nor a digit
// place and comes back unchanged.
TEST(PictureTest, TextPictures) {
  const Row rows[] = {
      {text("5551234567"), "(xxx) xxx-xxxx", "[(555) 123-4567]", "each x takes a character"},
      {integer(5551234), "XXX-XXXX", "[555-1234]", "rendered integer, upper-case X"},
      {real(0.5), "xxxx", "[0.5 ]", "rendered float"},
      {integer(12), "xxxx", "[12  ]", "blanks once the text is used up"},
      {null_value(), "xxx", "[???]", "null value"},
      {integer(5), "#", "[#]", "no digit position: a text picture without x"},
      {integer(5), "", "[]", "empty picture"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.picture) + ": " + row.why);
    EXPECT_EQ(format(row.value, row.picture), row.expected);
  }
}

// Borrowed text is copied, not released, by a text picture.
TEST(PictureTest, BorrowedTextSurvives) {
  // A local array, not heap memory: releasing it as an owned text would be undefined behavior. The
  // picture has two x places, so the third character is not used.
  char borrowed[] = "abc";
  ScriptValue v = {0, VT_TEXT_REF, {}};
  v.payload.text = borrowed;
  EXPECT_EQ(format(v, "x-x"), "[a-b]");
  EXPECT_STREQ(borrowed, "abc");
}

// Malformed and oversized pictures: the result keeps the picture's length
// and never reads outside the digits (run under the sanitizers).
TEST(PictureTest, OversizedAndMalformed) {
  // More places than the digit buffer holds must end in question marks over the full length, not
  // in a shortened number.
  std::string nines(300, '9');
  std::string got = format(real(5), nines);
  EXPECT_EQ(got, "[" + std::string(300, '?') + "]") << "more digit positions than the buffer holds";

  // The 9 places show leading zeros, so the 5 stands behind 254 of them.
  std::string fits(255, '9');
  std::string want = std::string(254, '0') + "5";
  EXPECT_EQ(format(real(5), fits), "[" + want + "]") << "255 positions still fit";

  // Fraction-only digits carry a leading zero and two points: 253 positions
  // are the most that fit.
  std::string frac = "." + std::string(253, '9');
  // 253 places hold the 5 and 252 trailing zeros. The leading point has no integer digit before it
  // in the result, although the digit text carries a zero there.
  EXPECT_EQ(format(real(0.5), frac), "[.5" + std::string(252, '0') + "]") << "253 fraction positions fit";
  frac += '9';
  EXPECT_EQ(format(real(0.5), frac), "[." + std::string(254, '?') + "]") << "254 do not";

  // A lone # and a # run: the fill takes one digit more than the scan counted.
  EXPECT_EQ(format(real(12), "#,###"), "[##12?]");

  // Just the length of the result is checked for these. The literal with the two high bytes is
  // split before the 9, because a hex escape takes in all hex digits that follow and would swallow
  // it. Those bytes are negative where char is signed, which matters to code that uses a character
  // as an index.
  const char* odd[] = {"-", "(", ")", "+-", "$-", "$-(", "---", "9)))", "((((", "..9..", ("\x80\xff" "9"),
                       "*$#-+(9", "$$-$$9", "9999999999999999999999999999999.9", ".", "$.$$"};
  for (const char* pic : odd) {
    SCOPED_TRACE(pic);
    // The 2 is for the brackets. format() also checks that no NUL was written.
    EXPECT_EQ(format(real(-123.456), pic).size(), std::strlen(pic) + 2);
    EXPECT_EQ(format(null_value(), pic).size(), std::strlen(pic) + 2);
  }
}

}  // namespace
}  // namespace quib
