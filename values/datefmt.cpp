// Dates, times and timestamps written in a layout given by a pattern, for
// the built-in date_format. A pattern is literal text with %-directives:
//
//   %Y year, four digits     %m month 01-12     %d day 01-31   %e day 1-31
//   %y year, two digits      %H hour 00-23      %I hour 01-12  %p AM or PM
//   %M minute 00-59          %S second 00-59    %f microseconds, six digits
//   %N nanoseconds, nine digits                 %j day of the year 001-366
//   %a Mon  %A Monday        %b Jan  %B January  %u weekday 1 (Monday)-7
//   %F = %Y-%m-%d            %T = %H:%M:%S      %% a percent sign
//
// Names are English. Any other % sequence is written as it stands. A time
// has no date fields (they print as zeros, names as nothing); a date has
// midnight for its time. Without a pattern the layout is ISO 8601:
// 2026-12-22, 10:30:00, 2026-12-22T10:30:00, and a timestamp's non-zero
// fraction follows as up to nine digits without trailing zeros (.5).
#include <cstdio>
#include <string>

#include "base/strings.h"
#include "values/datetime.h"
#include "values/value.h"

namespace quib {

namespace {

constexpr const char* MONTH_NAMES[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* DAY_NAMES[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

void put_number(std::string* out, long n, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*ld", width, n);
  *out += buf;
}

// Monday 0 .. Sunday 6, or -1 for a date that does not exist. Day 0 of the
// day numbers, 1 January of year 1, was a Monday.
int weekday(const TimestampFields& t) {
  if (val_date_valid(t.year, t.month, t.day) != 1 || t.year < 1) return -1;
  return val_days_from_date(t.year, t.month, t.day) % 7;
}

int day_of_year(const TimestampFields& t) {
  if (val_date_valid(t.year, t.month, t.day) != 1 || t.year < 1) return 0;
  return val_days_from_date(t.year, t.month, t.day) - val_days_from_date(t.year, 1, 1) + 1;
}

void put_name(std::string* out, const char* name, bool abbreviated) {
  if (name == nullptr) return;
  *out += abbreviated ? std::string(name, 3) : std::string(name);
}

// One directive character `c` of the pattern; false when it is none.
bool put_directive(std::string* out, char c, const TimestampFields& t) {
  int wd = weekday(t);
  const char* month = t.month >= 1 && t.month <= 12 ? MONTH_NAMES[t.month - 1] : nullptr;
  switch (c) {
    case 'Y': put_number(out, t.year, t.year < 0 ? 5 : 4); return true;
    case 'y': put_number(out, (t.year % 100 + 100) % 100, 2); return true;
    case 'm': put_number(out, t.month, 2); return true;
    case 'd': put_number(out, t.day, 2); return true;
    case 'e': put_number(out, t.day, 1); return true;
    case 'H': put_number(out, t.hour, 2); return true;
    case 'I': put_number(out, t.hour % 12 == 0 ? 12 : t.hour % 12, 2); return true;
    case 'p': *out += t.hour < 12 ? "AM" : "PM"; return true;
    case 'M': put_number(out, t.minute, 2); return true;
    case 'S': put_number(out, t.second, 2); return true;
    case 'f': put_number(out, t.fraction / 1000, 6); return true;
    case 'N': put_number(out, t.fraction, 9); return true;
    case 'j': put_number(out, day_of_year(t), 3); return true;
    case 'a': put_name(out, wd >= 0 ? DAY_NAMES[wd] : nullptr, true); return true;
    case 'A': put_name(out, wd >= 0 ? DAY_NAMES[wd] : nullptr, false); return true;
    case 'b': put_name(out, month, true); return true;
    case 'B': put_name(out, month, false); return true;
    case 'u': if (wd >= 0) put_number(out, wd + 1, 1); return true;
    case 'F':
      put_number(out, t.year, t.year < 0 ? 5 : 4);
      *out += '-';
      put_number(out, t.month, 2);
      *out += '-';
      put_number(out, t.day, 2);
      return true;
    case 'T':
      put_number(out, t.hour, 2);
      *out += ':';
      put_number(out, t.minute, 2);
      *out += ':';
      put_number(out, t.second, 2);
      return true;
    case '%': *out += '%'; return true;
    default: return false;
  }
}

// The ISO 8601 layout of a value's type.
std::string iso_layout(uint16_t type, const TimestampFields& t) {
  std::string out;
  if (type != VT_TIME) put_directive(&out, 'F', t);
  if (type == VT_TIMESTAMP) out += 'T';
  if (type != VT_DATE) put_directive(&out, 'T', t);
  if (type == VT_TIMESTAMP && t.fraction != 0) {
    std::string nanos;
    put_number(&nanos, t.fraction, 9);
    nanos.erase(nanos.find_last_not_of('0') + 1);
    out += '.' + nanos;
  }
  return out;
}

}  // namespace

char* val_format_date(const ScriptValue* v, const char* pattern) {
  if (v == nullptr || val_is_null(v)) return nullptr;
  TimestampFields t = {0, 0, 0, 0, 0, 0, 0};
  switch (v->type) {
    case VT_DATE: t.year = v->payload.date.year, t.month = v->payload.date.month, t.day = v->payload.date.day; break;
    case VT_TIME:
      t.hour = v->payload.time.hour, t.minute = v->payload.time.minute, t.second = v->payload.time.second;
      break;
    case VT_TIMESTAMP: t = v->payload.timestamp; break;
    default: return nullptr;
  }
  if (pattern == nullptr) return text_dup(iso_layout(v->type, t).c_str());
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    if (put_directive(&out, p[1], t)) {
      ++p;
    } else {
      out += '%';  // not a directive: written as it stands
    }
  }
  return text_dup(out.c_str());
}

}  // namespace quib
