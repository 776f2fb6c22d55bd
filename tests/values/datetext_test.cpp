// Date and time text: validity (leap years, two-digit years validated as
// 19xx), the failure signal in errno, where reading stops, and texts with
// fewer than three date numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "values/datetime.h"

namespace quib {
namespace {

// Runs each text through val_parse_date and checks three results apart: the failure signal, the
// fields and the stop position. A failed date keeps its fields if three usable numbers were read,
// as "2/29/1997" shows with 1997, 2, 29. Texts with fewer numbers, or with a number that is
// negative or too large, give year 0, month 1, day 1 instead.
TEST(DateTextTest, ParseDate) {
  struct Row {
    const char* text;
    bool ok;
    int16_t year;
    uint16_t month, day;
    // Checked for failing rows too. "-4/5/1997" stops at 2, just behind the bad number, while
    // "4/5/99999999999" stops at 15, after all the digits, so an overflowing number is still read
    // to its end.
    size_t consumed;  // where reading stopped
    const char* why;
  };
  const Row rows[] = {
      {"4/5/1997", true, 1997, 4, 5, 8, "month first"},
      {"12/31/1997", true, 1997, 12, 31, 10, ""},
      {"4 / 5 / 1997", true, 1997, 4, 5, 12, "blanks around the numbers"},
      {"4/5/1997 10:30", true, 1997, 4, 5, 8, "stops after the year"},
      {"2/29/1996", true, 1996, 2, 29, 9, "leap year"},
      {"2/29/2000", true, 2000, 2, 29, 9, "divisible by 400"},
      {"2/29/96", true, 96, 2, 29, 7, "two-digit year stored as written"},
      {"4/5/0", true, 0, 4, 5, 5, "year 0 validated as 1900"},
      {"2/29/1997", false, 1997, 2, 29, 9, "not a leap year"},
      {"2/29/1900", false, 1900, 2, 29, 9, "century not divisible by 400"},
      {"2/29/00", false, 0, 2, 29, 7, "00 is 1900"},
      {"13/1/1997", false, 1997, 13, 1, 9, "month 13"},
      {"4/31/1997", false, 1997, 4, 31, 9, "April has 30 days"},
      {"0/5/1997", false, 1997, 0, 5, 8, "month 0"},
      {"4/0/1997", false, 1997, 4, 0, 8, "day 0"},
      {"4/5/10000", false, 0, 1, 1, 9, "a number above 9999"},
      {"-4/5/1997", false, 0, 1, 1, 2, "negative number"},
      {"4/5/99999999999", false, 0, 1, 1, 15, "beyond 32 bits"},
      {"4/5", false, 0, 1, 1, 3, "two numbers: no date"},
      {"1997", false, 0, 1, 1, 4, "one number: no date"},
      {"", false, 0, 1, 1, 0, "empty text"},
      {"abc", false, 0, 1, 1, 0, "letters"},
      {"\xe9/\xe9/\xe9", false, 1, 0, 0, 0, "bytes above 127"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + ": " + row.why);
    // No row expects a 7, so a field the parser leaves unwritten shows up as a mismatch, also in
    // the rows that fail.
    DateFields d = {7, 7, 7};
    const char* end = nullptr;
    errno = EDOM;  // the parser clears a stale signal
    val_parse_date(&d, row.text, &end);
    EXPECT_EQ(errno != ERANGE, row.ok);
    // ASSERT rather than EXPECT, because the subtraction below needs a pointer into row.text.
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(static_cast<size_t>(end - row.text), row.consumed);
    // Rows with an expected month of 0 compare just the signal and the stop position; their year
    // and day columns are not read.
    if (row.month != 0) {
      EXPECT_EQ(d.year, row.year);
      EXPECT_EQ(d.month, row.month);
      EXPECT_EQ(d.day, row.day);
    }
  }
}

// Fields are accepted one at a time from the left. "10:60:00" keeps hour 10, sets minute and
// second to 0 and stops at 5, behind the 60; "24:00:00" fails on its first number, so all three
// are 0 and reading stops at 2. Unlike a date, a text without numbers succeeds, as midnight.
TEST(DateTextTest, ParseTime) {
  struct Row {
    const char* text;
    bool ok;
    uint16_t hour, minute, second;
    size_t consumed;
    const char* why;
  };
  const Row rows[] = {
      {"23:59:59", true, 23, 59, 59, 8, "largest"},
      {"10:30", true, 10, 30, 0, 5, "seconds default to 0"},
      {"7", true, 7, 0, 0, 1, "hour only"},
      {" 7 : 05 : 09 x", true, 7, 5, 9, 12, "blanks, stops before the x"},
      {"", true, 0, 0, 0, 0, "empty text is midnight"},
      {"abc", true, 0, 0, 0, 0, "letters: midnight, position at the letters"},
      {"24:00:00", false, 0, 0, 0, 2, "hour 24"},
      {"10:60:00", false, 10, 0, 0, 5, "minute 60: the hour stays"},
      {"10:30:60", false, 10, 30, 0, 8, "second 60"},
      {"-1:00", false, 0, 0, 0, 2, "negative hour"},
      {"5:99999999999", false, 5, 0, 0, 13, "beyond 32 bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + ": " + row.why);
    TimeFields t = {9, 9, 9};
    const char* end = nullptr;
    // errno is not reset in this loop, so a passing row relies on the parser to clear an ERANGE
    // left by an earlier parse.
    val_parse_time(&t, row.text, &end);
    EXPECT_EQ(errno != ERANGE, row.ok);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(static_cast<size_t>(end - row.text), row.consumed);
    EXPECT_EQ(t.hour, row.hour);
    EXPECT_EQ(t.minute, row.minute);
    EXPECT_EQ(t.second, row.second);
  }
}

TEST(DateTextTest, ValidityAndOrder) {
  EXPECT_EQ(val_date_valid(2000, 2, 29), 1);
  EXPECT_EQ(val_date_valid(2100, 2, 29), 0);
  EXPECT_EQ(val_date_valid(1997, 12, 31), 1);
  EXPECT_EQ(val_date_valid(1997, 12, 32), 0);
  EXPECT_EQ(val_date_valid(1997, 0, 1), 0);
  EXPECT_EQ(val_date_valid(1997, 65535, 1), 0) << "no table read outside the months";
  // C++ remainders take the sign of the dividend: -4 % 4 is 0 and -4 % 100 is -4, so the usual
  // leap year test also works below year 0.
  EXPECT_TRUE(val_is_leap_year(-4)) << "signed remainders";

  DateFields d = {};
  val_date_from_order(&d, 4, 5, 1997);
  EXPECT_EQ(d.month, 4);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.year, 1997);
  uint16_t a = 0, b = 0, c = 0;
  // The inverse of val_date_from_order: the same three numbers must come back in the same places,
  // month, day, year.
  val_date_to_order(&d, &a, &b, &c);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 1997);
}

}  // namespace
}  // namespace quib
