// Date and time text: reads '4/5/1997' (DATE_ORDER month/day/year, numbers
// separated by DATE_SEPARATOR, blanks allowed around them) and '10:30:00'
// (TIME_SEPARATOR), decides whether a date exists, and moves the three
// numbers of a date between text order and field order. Used by the date and
// time literals and the text conversions.
//
// Failure is signalled through errno = ERANGE, the indicator the number
// parsers set on overflow: each parser clears it on entry and sets it on
// failure, and always reports where reading stopped.
#include <cerrno>

#include "base/strings.h"
#include "base/separators.h"
#include "values/datetime.h"

namespace quib {

const uint16_t DAYS_IN_MONTH[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool val_is_leap_year(int16_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// 1 when the date exists in the proleptic Gregorian calendar, else 0.
int16_t val_date_valid(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12 || day < 1) return 0;
  if (day <= DAYS_IN_MONTH[month]) return 1;
  if (day == 29 && month == 2 && val_is_leap_year(static_cast<int16_t>(year))) return 1;
  return 0;
}

// Stores three numbers written in DATE_ORDER as year, month and day. Any
// order setting other than MDY or DMY reads as YMD.
void val_date_from_order(DateFields* date, int32_t first, int32_t second, int32_t third) {
  int32_t year = first, month = second, day = third;
  if (DATE_ORDER == DATE_ORDER_MDY) {
    month = first, day = second, year = third;
  } else if (DATE_ORDER == DATE_ORDER_DMY) {
    day = first, month = second, year = third;
  }
  date->year = static_cast<int16_t>(year);
  date->month = static_cast<uint16_t>(month);
  date->day = static_cast<uint16_t>(day);
}

// The three date fields in DATE_ORDER, as unsigned 16-bit numbers (the
// year too, as it is printed).
void val_date_to_order(const DateFields* date, uint16_t* first, uint16_t* second, uint16_t* third) {
  uint16_t year = static_cast<uint16_t>(date->year);
  if (DATE_ORDER == DATE_ORDER_MDY) {
    *first = date->month, *second = date->day, *third = year;
  } else if (DATE_ORDER == DATE_ORDER_DMY) {
    *first = date->day, *second = date->month, *third = year;
  } else {
    *first = year, *second = date->month, *third = date->day;
  }
}

// Reads one number of a date or time at *p, moving *p past it. False on a
// range error or a number outside 0..`max`. No digits reads as 0.
static bool read_field(const char** p, int32_t max, int32_t* out) {
  *out = val_parse_int32(*p, p);
  return errno != ERANGE && *out >= 0 && *out <= max;
}

// Reads date text: three numbers 0..9999 in DATE_ORDER, separated by
// DATE_SEPARATOR: "4/5/1997" is 5 April 1997. A year below 100 is stored as
// written (97) but validated as 19xx, so 2/29/00 fails. Fails (errno =
// ERANGE) on a bad number, a date that does not exist, and also on a text
// with fewer than three numbers ("4/5", "", "abc"): such a text names no
// date, and a silent default would be a wrong date. The fields are defined
// in every case: year 0, month 1, day 1 unless three numbers were stored.
// `end` receives where reading stopped, also after a failure.
void val_parse_date(DateFields* date, const char* text, const char** end) {
  date->year = 0;
  date->month = 1;
  date->day = 1;
  errno = 0;
  const char* p = text != nullptr ? text : "";
  int32_t numbers[3] = {0, 0, 0};
  bool ok = true;
  int read = 0;
  for (; read < 3; ++read) {
    if (read > 0) {
      const char* q = skip_blanks(p);
      if (*q != DATE_SEPARATOR) break;
      p = q + 1;
    }
    if (!read_field(&p, 9999, &numbers[read])) {
      ok = false;
      break;
    }
  }
  if (ok && read == 3) {
    val_date_from_order(date, numbers[0], numbers[1], numbers[2]);
    int32_t check_year = date->year < 100 ? date->year + 1900 : date->year;
    ok = val_date_valid(check_year, date->month, date->day) == 1;
  } else {
    ok = false;
  }
  if (!ok) errno = ERANGE;
  if (end != nullptr) *end = p;
}

// Reads time text: hour 0..23, then optionally TIME_SEPARATOR and minute
// 0..59, then optionally TIME_SEPARATOR and second 0..59. "10:30" is
// 10:30:00, "7" is 07:00:00, "" is 00:00:00 without failure. Fields read
// before a failure keep their values. `end` receives where reading stopped.
void val_parse_time(TimeFields* time, const char* text, const char** end) {
  time->hour = 0;
  time->minute = 0;
  time->second = 0;
  errno = 0;
  const char* p = text != nullptr ? text : "";
  static constexpr int32_t LIMITS[3] = {23, 59, 59};
  uint16_t* fields[3] = {&time->hour, &time->minute, &time->second};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      const char* q = skip_blanks(p);
      if (*q != TIME_SEPARATOR) break;
      p = q + 1;
    }
    int32_t n = 0;
    if (!read_field(&p, LIMITS[i], &n)) {
      errno = ERANGE;
      break;
    }
    *fields[i] = static_cast<uint16_t>(n);
  }
  if (end != nullptr) *end = p;
}

}  // namespace quib
