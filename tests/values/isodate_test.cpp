// ISO 8601 text through the conversions: the forms date, time and
// datetime-local inputs send, fields out of range, partial texts, zones
// (always refused) and fractions, beside the month/day/year forms, whose
// results must not change.
#include <gtest/gtest.h>

#include <string>

#include "base/run.h"
#include "values/value.h"
#include "tests/values/value_makers.h"

namespace quib {
namespace {

using namespace test_values;

// Each text goes through val_convert to the row's target type and is then rendered back, so a row
// checks parsing and rendering together. A text that does not fit the target is no error here: it
// becomes a null of that type. The target decides the outcome: "2026-12-22" is a date, midnight as
// a timestamp, and null as a time.
TEST(IsoDateTest, TextConversions) {
  struct Row {
    const char* text;
    uint16_t target;
    // Rendered dates are month/day/year without padding, times have two digits per field, and a
    // fraction appears with nine digits, just when it is not zero.
    const char* expected;  // rendered; "null" for a null of the target
    const char* why;
  };
  // The two families read a fraction differently. In ISO text ".5" is half a second, 500000000
  // nanoseconds; after a month/day/year date the same ".5" is the plain number 5, so 5
  // nanoseconds. An ISO timestamp with a tenth fraction digit is refused rather than rounded,
  // while a time drops its fraction, since it has no field for one.
  const Row rows[] = {
      // valid
      {"2026-12-22", VT_DATE, "12/22/2026", "date input"},
      {" 2026-12-22 ", VT_DATE, "12/22/2026", "blanks around"},
      {"2024-02-29", VT_DATE, "2/29/2024", "leap day"},
      {"0096-02-29", VT_DATE, "2/29/96", "year as written, validated as 96"},
      {"10:30", VT_TIME, "10:30:00", "time input without seconds"},
      {"23:59:59", VT_TIME, "23:59:59", ""},
      {"10:30:15.250", VT_TIME, "10:30:15", "time input with milliseconds: a time holds whole seconds"},
      {"2026-12-22T10:30", VT_TIMESTAMP, "12/22/2026 10:30:00", "datetime-local input"},
      {"2026-12-22T10:30:15", VT_TIMESTAMP, "12/22/2026 10:30:15", ""},
      {"2026-12-22 10:30:15", VT_TIMESTAMP, "12/22/2026 10:30:15", "a blank for the T"},
      {"2026-12-22t10:30", VT_TIMESTAMP, "12/22/2026 10:30:00", "lower-case t"},
      {"2026-12-22", VT_TIMESTAMP, "12/22/2026 00:00:00", "date alone is midnight"},
      // fractions: decimal fractions of a second
      {"2026-12-22T10:30:15.5", VT_TIMESTAMP, "12/22/2026 10:30:15.500000000", "half a second"},
      {"2026-12-22T10:30:15.000000001", VT_TIMESTAMP, "12/22/2026 10:30:15.000000001", "nine digits"},
      {"2026-12-22T10:30:15.123456", VT_TIMESTAMP, "12/22/2026 10:30:15.123456000", "microseconds"},
      {"2026-12-22T10:30:15.1234567891", VT_TIMESTAMP, "null", "finer than nanoseconds"},
      {"2026-12-22T10:30:15.", VT_TIMESTAMP, "null", "point without digits"},
      {"2026-12-22T10:30.5", VT_TIMESTAMP, "null", "fraction without seconds"},
      // out of range
      {"2026-13-01", VT_DATE, "null", "month 13"},
      {"2026-02-29", VT_DATE, "null", "no leap day"},
      {"2026-04-31", VT_DATE, "null", ""},
      {"2026-00-10", VT_DATE, "null", "month 0"},
      {"2026-12-22T24:00", VT_TIMESTAMP, "null", "hour 24"},
      {"10:60", VT_TIME, "null", "minute 60"},
      {"10:30:60", VT_TIME, "null", "no leap second"},
      // partial and other widths
      {"2026-12", VT_DATE, "null", "month of a year"},
      {"2026", VT_DATE, "null", "year alone"},
      {"26-12-22", VT_DATE, "null", "two-digit year"},
      {"2026-1-5", VT_DATE, "null", "unpadded fields"},
      {"12026-12-22", VT_DATE, "null", "five-digit year"},
      {"2026-12-22T", VT_TIMESTAMP, "null", "T without a time"},
      {"2026-12-22T10", VT_TIMESTAMP, "null", "hour alone"},
      {"2026-12-22T10:30", VT_DATE, "null", "a timestamp is no date text"},
      {"2026-12-22", VT_TIME, "null", ""},
      {"20261222", VT_DATE, "null", "basic format"},
      // zones: refused, never read with the zone ignored
      {"2026-12-22T10:30Z", VT_TIMESTAMP, "null", "UTC"},
      {"2026-12-22T10:30:15+01:00", VT_TIMESTAMP, "null", ""},
      {"2026-12-22T10:30:15.5-05:00", VT_TIMESTAMP, "null", ""},
      {"2026-12-22T10:30+0100", VT_TIMESTAMP, "null", ""},
      {"2026-12-22 10:30 +01:00", VT_TIMESTAMP, "null", "zone after a blank"},
      {"10:30Z", VT_TIME, "null", ""},
      {"2026-12-22Z", VT_DATE, "null", ""},
      {"2026-12-22Z", VT_TIMESTAMP, "null", ""},
      // the month/day/year forms keep their exact results
      {"4/5/1997", VT_DATE, "4/5/1997", ""},
      {"4/5/97", VT_DATE, "4/5/97", "two-digit year as written"},
      {"4/5/1997 10:30:00.5", VT_TIMESTAMP, "4/5/1997 10:30:00.000000005", "old form: fraction in nanoseconds"},
      {"7", VT_TIME, "07:00:00", ""},
  };
  RunContext ctx{};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + ": " + row.why);
    // A new owned text for each row, because the conversion rewrites the record in place.
    ScriptValue v = text(row.text);
    val_convert(&ctx, &v, row.target);
    // Checked for refused texts too: the record must take the target type even when its value is
    // null, so that later code can rely on the type alone.
    EXPECT_EQ(v.type, row.target);
    // Wrapped in std::string so that the contents are compared; == on two const char* would
    // compare addresses.
    if (std::string(row.expected) == "null")
      EXPECT_TRUE(val_is_null(&v));
    else
      EXPECT_EQ(render(v), row.expected);
    // Needed whatever the outcome, since the record may hold any of the target types by now or a
    // null.
    val_free(&v);
  }
}

}  // namespace
}  // namespace quib
