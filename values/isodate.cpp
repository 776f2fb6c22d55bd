// ISO 8601 date and time text, as forms send it: `2026-12-22` (a date
// input), `10:30`, `10:30:15`, `10:30:15.250` (a time input), and
// `2026-12-22T10:30[:15[.250]]` with `T` or blanks between date and time (a
// datetime-local input). The conversions from text try these forms when the
// month/day/year forms do not read, so every text those read keeps its
// result.
//
// The fields have fixed widths (four-digit year, two digits for the rest),
// a fraction has one to nine digits and is a decimal fraction of a second
// ('.5' is half a second). A zone ('Z', '+01:00', '-0500') is refused: the
// engine has no zone to convert to, and reading the clock time while
// ignoring its zone would give a wrong instant. Blanks may surround the
// text.
#include <cerrno>

#include "base/ctype.h"
#include "base/separators.h"
#include "base/strings.h"
#include "values/datetime.h"

namespace quib {

namespace {

// Exactly `width` digits at *p, moving past them; false otherwise.
bool fixed_digits(const char** p, int width, int32_t* out) {
  int32_t n = 0;
  for (int i = 0; i < width; ++i) {
    if (!text_is_digit((*p)[i])) return false;
    n = n * 10 + ((*p)[i] - '0');
  }
  if (text_is_digit((*p)[width])) return false;  // a wider field is no field of this form
  *p += width;
  *out = n;
  return true;
}

bool read_date(const char** p, DateFields* out) {
  int32_t year = 0, month = 0, day = 0;
  if (!fixed_digits(p, 4, &year) || **p != '-') return false;
  ++*p;
  if (!fixed_digits(p, 2, &month) || **p != '-') return false;
  ++*p;
  if (!fixed_digits(p, 2, &day)) return false;
  if (val_date_valid(year, month, day) != 1) return false;  // the year as written: 0096 is 96
  *out = {static_cast<int16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day)};
  return true;
}

// HH:MM[:SS[.fraction]]; the fraction in nanoseconds.
bool read_time(const char** p, TimeFields* out, uint32_t* fraction) {
  int32_t hour = 0, minute = 0, second = 0;
  if (!fixed_digits(p, 2, &hour) || **p != TIME_SEPARATOR) return false;
  ++*p;
  if (!fixed_digits(p, 2, &minute)) return false;
  *fraction = 0;
  if (**p == TIME_SEPARATOR) {
    ++*p;
    if (!fixed_digits(p, 2, &second)) return false;
    if (**p == DECIMAL_POINT) {
      ++*p;
      uint32_t nanos = 0;
      int digits = 0;
      for (; text_is_digit(**p); ++*p, ++digits) {
        if (digits == 9) return false;  // finer than the nanoseconds a timestamp holds
        nanos = nanos * 10 + static_cast<uint32_t>(**p - '0');
      }
      if (digits == 0) return false;
      for (int i = digits; i < 9; ++i) nanos *= 10;
      *fraction = nanos;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  *out = {static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second)};
  return true;
}

// Only blanks left: anything else, a zone included, refuses the text.
bool at_end(const char* p) { return *skip_blanks(p) == '\0'; }

}  // namespace

bool val_parse_iso_date(const char* text, DateFields* out) {
  const char* p = skip_blanks(text);
  DateFields d;
  if (!read_date(&p, &d) || !at_end(p)) return false;
  *out = d;
  return true;
}

bool val_parse_iso_time(const char* text, TimeFields* out) {
  const char* p = skip_blanks(text);
  TimeFields t;
  uint32_t fraction = 0;
  if (!read_time(&p, &t, &fraction) || !at_end(p)) return false;
  *out = t;  // a time holds whole seconds: the fraction is dropped
  return true;
}

bool val_parse_iso_timestamp(const char* text, TimestampFields* out) {
  const char* p = skip_blanks(text);
  DateFields d;
  if (!read_date(&p, &d)) return false;
  TimeFields t = {0, 0, 0};
  uint32_t fraction = 0;
  if (!at_end(p)) {
    if (*p == 'T' || *p == 't') {
      ++p;
    } else if (text_is_space(*p)) {
      p = skip_blanks(p);
    } else {
      return false;  // a zone or other text straight after the date
    }
    if (!read_time(&p, &t, &fraction) || !at_end(p)) return false;
  }
  *out = {d.year, d.month, d.day, t.hour, t.minute, t.second, fraction};
  return true;
}

}  // namespace quib
