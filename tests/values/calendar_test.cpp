// Calendar arithmetic: day numbers (round trip for every day of the years 1
// to 9999 against an independent day-by-day count), steps with roll-over and
// the day carry, differences in whole units, field extraction, and the null
// results for wrong kinds, null counts and unknown units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/run.h"
#include "text/lex.h"
#include "values/datetime.h"
#include "values/value.h"
#include "tests/values/value_makers.h"


namespace quib {
namespace {

using namespace test_values;

// Timestamps here carry a fraction that no calendar operation may touch.
ScriptValue stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  // The qualified name is needed: this six-argument stamp hides the seven-argument helper of the
  // same name, so an unqualified call would not compile. The 77 is the value check_adds looks for
  // afterwards and the reason the expected texts end in .000000077.
  return test_values::stamp(y, mo, d, h, mi, s, 77);
}


// The expected number comes from a plain counter that moves on with each day of the nested loops
// and is not reset at a month or a year, so it shares no arithmetic with the conversion under
// test. The counter does depend on DAYS_IN_MONTH and val_is_leap_year, so a mistake there shows up
// here as well.
TEST(CalendarTest, DayNumbersRoundTripEveryDay) {
  // Day numbers start at 0 on 1/1/1. For 1997 that means 1996 full years: 1996 * 365 = 728540,
  // plus 499 - 19 + 4 = 484 leap days, gives 729024.
  EXPECT_EQ(val_days_from_date(1, 1, 1), 0);
  EXPECT_EQ(val_days_from_date(1997, 1, 1), 729024);
  int32_t expected = 0;
  for (int32_t y = 1; y <= 9999; ++y) {
    int16_t year = static_cast<int16_t>(y);
    for (uint16_t m = 1; m <= 12; ++m) {
      // DAYS_IN_MONTH is indexed by the month number itself, from 1, and its February entry leaves
      // out the leap day, which is added here.
      uint16_t length = DAYS_IN_MONTH[m] + (m == 2 && val_is_leap_year(year) ? 1 : 0);
      for (uint16_t d = 1; d <= length; ++d, ++expected) {
        int32_t n = val_days_from_date(year, m, d);
        // FAIL returns from the test at once. One wrong month length would shift each later day,
        // and an EXPECT here could then report millions of failures.
        if (n != expected) FAIL() << y << "-" << m << "-" << d << " gives " << n << ", want " << expected;
        int16_t ry = 0;
        uint16_t rm = 0, rd = 0;
        val_date_from_days(n, &ry, &rm, &rd);
        if (ry != year || rm != m || rd != d) {
          FAIL() << n << " gives " << ry << "-" << rm << "-" << rd << ", want " << y << "-" << m << "-" << d;
        }
      }
    }
  }
}

// Inputs outside the calendar must still give defined results, because the month and day steps
// build on them: an overlong day or month is folded, not refused.
TEST(CalendarTest, DayNumberEdges) {
  // February 1997 has 28 days, so day 31 lies 3 days past its end and shares its number with March
  // 3.
  EXPECT_EQ(val_days_from_date(1997, 2, 31), val_days_from_date(1997, 3, 3)) << "days count on linearly";
  // 0 is also the number of 1/1/1, so the number alone cannot tell the two dates apart.
  EXPECT_EQ(val_days_from_date(0, 12, 31), 0) << "year 0 does not convert back";
  EXPECT_EQ(val_days_from_date(1997, 13, 1), val_days_from_date(1998, 1, 1)) << "month 13 folds into the year";
  EXPECT_EQ(val_days_from_date(1997, 0, 1), val_days_from_date(1996, 12, 1));
  int16_t y = 0;
  uint16_t m = 0, d = 0;
  // A negative day number is held at the first day, 1/1/1.
  val_date_from_days(-1, &y, &m, &d);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  // INT32_MAX days are more than five million years, far beyond a 16-bit year, so the year is left
  // unchecked and just the month is tested.
  val_date_from_days(INT32_MAX, &y, &m, &d);  // the year wraps; the fields stay in range
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 12);
  val_date_from_days(INT32_MIN, &y, &m, &d);
  EXPECT_EQ(m, 1);
}

struct AddRow {
  ScriptValue value;
  uint16_t unit;
  int32_t count;
  const char* expected;  // rendered; "null" for a null result
  const char* why;
};

// Runs each row on a copy, since val_interval_add writes its result over the value it is given.
// The caller passes the row count because the array arrives as a bare pointer.
void check_adds(const AddRow* rows, size_t n) {
  RunContext ctx{};
  for (size_t i = 0; i < n; ++i) {
    const AddRow& row = rows[i];
    SCOPED_TRACE(std::string(row.why) + ": " + render(row.value));
    ScriptValue v = row.value;
    // Saved before the call so that the check below can show that adding an interval keeps the
    // kind of the value.
    uint16_t type = v.type;
    ScriptValue count = integer(row.count);
    val_interval_add(&ctx, row.unit, &v, &count);
    // Null needs a marker of its own: a null value renders as empty text, which would not say
    // clearly what a row expects.
    if (std::strcmp(row.expected, "null") == 0) {
      EXPECT_TRUE(val_is_null(&v));
    } else {
      EXPECT_EQ(render(v), row.expected);
      EXPECT_EQ(v.type, type);
    }
    // Only timestamps carry a fraction. The stored field is read directly, so a change is caught
    // even apart from the rendered text.
    if (type == VT_TIMESTAMP && !val_is_null(&v)) {
      EXPECT_EQ(v.payload.timestamp.fraction, 77u) << "the fraction is never touched";
    }
    val_free(&v);
  }
}

// A month or year step moves the month first and lets the day run over: 1/31/1997 plus a month is
// February 31, 3 days past the 28th, so 3/3. Negative counts use floor division: January 1997 is
// month 1997 * 12 + 0 = 23964, less 13 is 23951, which is 1995 * 12 + 11, so December 1995.
TEST(CalendarTest, AddDateUnits) {
  const AddRow rows[] = {
      {date(1997, 12, 31), KW_DAY, 1, "1/1/1998", "into the next year"},
      {date(1996, 3, 1), KW_DAY, -1, "2/29/1996", "back into a leap day"},
      {date(1997, 1, 31), KW_MONTH, 1, "3/3/1997", "rolls over, no clamping"},
      {date(1996, 1, 31), KW_MONTH, 1, "3/2/1996", "leap February"},
      {date(1997, 1, 15), KW_MONTH, -1, "12/15/1996", "back over a year"},
      {date(1997, 1, 1), KW_MONTH, -13, "12/1/1995", "floor of a negative month count"},
      {date(1997, 1, 1), KW_MONTH, 12, "1/1/1998", "a whole year of months"},
      {date(1996, 2, 29), KW_YEAR, 1, "3/1/1997", "leap day plus a year"},
      {date(1996, 2, 29), KW_YEAR, 4, "2/29/2000", ""},
      {date(1997, 4, 5), KW_DAY, 0, "4/5/1997", "zero count"},
      {stamp(1997, 4, 5, 10, 0, 0), KW_MONTH, 1, "5/5/1997 10:00:00.000000077", "timestamp keeps its time"},
  };
  check_adds(rows, sizeof rows / sizeof rows[0]);
  // Huge counts do not overflow the arithmetic: the year wraps at 16 bits
  // and the fields stay in range.
  RunContext ctx{};
  ScriptValue v = date(1997, 4, 5);
  ScriptValue count = integer(INT32_MAX);
  val_interval_add(&ctx, KW_MONTH, &v, &count);
  EXPECT_GE(v.payload.date.month, 1);
  EXPECT_LE(v.payload.date.month, 12);
  // The value can be overwritten without val_free because a date owns no memory.
  v = date(1997, 4, 5);
  count = integer(INT32_MIN);
  val_interval_add(&ctx, KW_DAY, &v, &count);
  EXPECT_GE(v.payload.date.month, 1);
}

// Time steps work modulo a day of 86400 seconds. INT32_MAX seconds leave a remainder of 11647, or
// 3:14:07, which added to noon gives 15:14:07; the plain sum would not fit 32 bits. INT32_MIN
// hours leave -8 modulo 24, so noon becomes 04:00.
TEST(CalendarTest, AddTimeUnits) {
  const AddRow rows[] = {
      {stamp(1997, 12, 31, 23, 0, 0), KW_HOUR, 2, "1/1/1998 01:00:00.000000077", "carry into the date"},
      {stamp(1997, 4, 5, 0, 0, 0), KW_HOUR, -24, "4/4/1997 00:00:00.000000077", "a day back"},
      {stamp(1997, 4, 5, 0, 0, 0), KW_SECOND, -1, "4/4/1997 23:59:59.000000077", "floor carry"},
      {stamp(1997, 4, 5, 12, 0, 0), KW_MINUTE, 90, "4/5/1997 13:30:00.000000077", ""},
      {time_of_day(23, 0, 0), KW_HOUR, 25, "00:00:00", "a time drops the day"},
      {time_of_day(0, 0, 0), KW_SECOND, -1, "23:59:59", "wraps back over midnight"},
      {time_of_day(12, 0, 0), KW_SECOND, INT32_MAX, "15:14:07", "no overflow with a huge count"},
      {time_of_day(12, 0, 0), KW_HOUR, INT32_MIN, "04:00:00", "nor with the smallest"},
  };
  check_adds(rows, sizeof rows / sizeof rows[0]);
}

// A unit the value has no fields for, or a value that is no valid date, gives null and not an
// unchanged value.
TEST(CalendarTest, AddGivesNullForWrongKinds) {
  const AddRow rows[] = {
      {time_of_day(10, 0, 0), KW_DAY, 1, "null", "days to a time"},
      {date(1997, 4, 5), KW_HOUR, 1, "null", "hours to a date"},
      {date(1997, 4, 5), 57, 1, "null", "not a unit"},
      {integer(5), KW_DAY, 1, "null", "a number"},
      {date(1997, 13, 5), KW_DAY, 1, "null", "an unvalidated month"},
  };
  check_adds(rows, sizeof rows / sizeof rows[0]);

  RunContext ctx{};
  ScriptValue v = date(1997, 4, 5);
  // A first field of -1 marks a value as null while its type stays set. The result follows the
  // same form: null, but still VT_DATE.
  ScriptValue null_count = {-1, VT_INT, {}};
  val_interval_add(&ctx, KW_DAY, &v, &null_count);
  EXPECT_TRUE(val_is_null(&v)) << "a null count";
  EXPECT_EQ(v.type, VT_DATE);

  v = date(1997, 4, 5);
  ScriptValue text_count = {0, VT_TEXT, {}};
  // The text is a heap copy because VT_TEXT owns its characters and val_free below releases them.
  text_count.payload.text = strdup("2.9");
  val_interval_add(&ctx, KW_DAY, &v, &text_count);
  // Rounding 2.9 would give 4/8/1997, so the date tells truncation from rounding.
  EXPECT_EQ(render(v), "4/7/1997") << "count text truncated to 2";
  val_free(&text_count);

  ScriptValue arr = {};
  val_new_array(&arr, 2, VT_DATE);
  ScriptValue one = integer(1);
  // No val_free follows for the array, since the failed add has already released it.
  val_interval_add(&ctx, KW_DAY, &arr, &one);
  EXPECT_TRUE(val_is_null(&arr)) << "an array is released, not left with its count";
}

// One difference a - b in whole units. When null is set, the expected number is not looked at.
struct DiffRow {
  ScriptValue a, b;
  uint16_t unit;
  int32_t expected;
  bool null;
  const char* why;
};

// Years and months round down, clock units toward zero. From 6/15/1997 back to 6/16/1990 is one
// day short of 7 years yet gives -7, while -1.5 hours gives -1. The widest hour row is 3652058
// days * 24 = 87649392, which fits 32 bits; 200 years of seconds, about 6.3 billion, do not.
TEST(CalendarTest, Differences) {
  const DiffRow rows[] = {
      {date(1996, 3, 1), date(1996, 2, 1), KW_DAY, 29, false, "leap February"},
      {date(1997, 1, 1), date(1996, 1, 1), KW_DAY, 366, false, "a leap year"},
      {date(1997, 6, 14), date(1990, 6, 15), KW_YEAR, 6, false, "a day short of 7"},
      {date(1997, 6, 15), date(1990, 6, 15), KW_YEAR, 7, false, "the anniversary"},
      {date(1990, 6, 16), date(1997, 6, 15), KW_YEAR, -7, false, "negative, rounded down"},
      {date(1997, 3, 10), date(1997, 1, 15), KW_MONTH, 1, false, "borrow a month"},
      {date(1997, 3, 15), date(1997, 1, 15), KW_MONTH, 2, false, ""},
      {time_of_day(9, 0, 0), time_of_day(10, 30, 0), KW_HOUR, -1, false, "-1.5 truncated"},
      {time_of_day(9, 0, 0), time_of_day(10, 30, 0), KW_MINUTE, -90, false, ""},
      {stamp(1997, 4, 6, 1, 0, 0), stamp(1997, 4, 5, 23, 0, 0), KW_HOUR, 2, false, "across midnight"},
      {stamp(1997, 4, 6, 1, 0, 0), stamp(1997, 4, 5, 23, 0, 0), KW_DAY, 1, false, "times ignored"},
      {time_of_day(1, 0, 0), stamp(1997, 4, 5, 23, 0, 0), KW_HOUR, -22, false, "time and timestamp"},
      {stamp(1, 1, 1, 0, 0, 0), stamp(9999, 12, 31, 0, 0, 0), KW_HOUR, -87649392, false,
       "hours across the whole range"},
      {stamp(2100, 1, 1, 0, 0, 0), stamp(1900, 1, 1, 0, 0, 0), KW_SECOND, 0, true,
       "seconds beyond 32 bits are null, not wrapped"},
      {date(1997, 4, 5), time_of_day(1, 0, 0), KW_DAY, 0, true, "a time has no days"},
      {date(1997, 4, 5), date(1997, 4, 5), KW_HOUR, 0, true, "dates have no hours"},
      {date(1997, 4, 5), date(1997, 4, 5), 99, 0, true, "not a unit"},
      {ScriptValue{-1, VT_DATE, {}}, date(1997, 4, 5), KW_DAY, 0, true, "null operand"},
  };
  RunContext ctx{};
  for (const DiffRow& row : rows) {
    SCOPED_TRACE(row.why);
    // Both operands are copied because the call replaces a with the result and releases b.
    ScriptValue a = row.a, b = row.b;
    val_interval_diff(&ctx, row.unit, &a, &b);
    // The type is checked for null rows too: a failed difference is a null integer, not a null of
    // the operand's kind.
    EXPECT_EQ(a.type, VT_INT);
    EXPECT_EQ(val_is_null(&a), row.null);
    if (!row.null) {
      EXPECT_EQ(a.payload.integer, row.expected);
    }
    EXPECT_TRUE(val_is_null(&b)) << "b is released";
  }
}

TEST(CalendarTest, DatePart) {
  struct Row {
    ScriptValue value;
    uint16_t unit;
    int32_t expected;
    bool null;
    const char* why;
  };
  ScriptValue text = {0, VT_TEXT, {}};
  // One row alone may hold this text: copying a ScriptValue copies the pointer, and val_date_part
  // releases it when that row runs. A second row with the same text, or a val_free afterwards,
  // would release it twice.
  text.payload.text = strdup("12/31/1997");
  const Row rows[] = {
      {date(1997, 12, 31), KW_YEAR, 1997, false, ""},
      {date(1997, 12, 31), KW_MONTH, 12, false, ""},
      {date(-44, 3, 15), KW_YEAR, -44, false, "the year is signed"},
      {stamp(1997, 12, 31, 23, 58, 57), KW_DAY, 31, false, ""},
      {stamp(1997, 12, 31, 23, 58, 57), KW_SECOND, 57, false, ""},
      {time_of_day(8, 7, 6), KW_MINUTE, 7, false, ""},
      {date(1997, 12, 31), KW_HOUR, 0, true, "the hour of a date"},
      {time_of_day(8, 7, 6), KW_YEAR, 0, true, "the year of a time"},
      {date(1997, 12, 31), 3, 0, true, "not a unit"},
      {text, KW_YEAR, 0, true, "text is not a date (and is released)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScriptValue v = row.value;
    val_date_part(row.unit, &v);
    EXPECT_EQ(v.type, VT_INT);
    EXPECT_EQ(val_is_null(&v), row.null);
    // This check also runs for null rows, whose expected value is 0, so a refused part must leave
    // a zero payload behind.
    EXPECT_EQ(v.payload.integer, row.expected);
  }
}

}  // namespace
}  // namespace quib
