// Calendar arithmetic for intervaladd, intervaldiff and the field functions
// (year ... second): day numbers of the proleptic Gregorian calendar in
// closed form (day 0 is 1 January of year 1), steps by date and time units
// with roll-over and the day carry, differences in whole units, and field
// extraction. All of it works in place on VT_DATE, VT_TIME and VT_TIMESTAMP
// values; a wrong kind of value, a null, or an unknown unit gives a null.
// The fraction of a timestamp is never read or changed.
#include <cstdint>

#include "text/lex.h"
#include "values/datetime.h"
#include "values/value.h"

namespace quib {

static constexpr int32_t DAYS_BEFORE_MONTH[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0};
// Index 13 ends the month search.
static constexpr int32_t DAYS_BEFORE_MONTH_LEAP[14] = {0,   0,   31,  60,  91,  121, 152,
                                                       182, 213, 244, 274, 305, 335, 999};

static bool is_date_unit(uint16_t unit) { return unit == KW_YEAR || unit == KW_MONTH || unit == KW_DAY; }
static bool is_time_unit(uint16_t unit) { return unit == KW_HOUR || unit == KW_MINUTE || unit == KW_SECOND; }

static bool leap32(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

static int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The day count of (year, month, day) from the 400-, 100- and 4-year
// cycles, with C division (truncating toward zero). The day is used
// linearly, so 31 February counts on into March. A month outside 1..12,
// which only an unvalidated date carries, is folded into the year (month 13
// is January of the next year) so the month table is never read outside.
static int32_t days_from_date(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) {
    int64_t t = static_cast<int64_t>(month) - 1;
    year += static_cast<int32_t>(floor_div(t, 12));
    month = static_cast<int32_t>(t - 12 * floor_div(t, 12)) + 1;
  }
  int32_t n = DAYS_BEFORE_MONTH[month] + day - 1;
  if (month > 2 && leap32(year)) n += 1;
  int32_t y = year - 1;
  n += 146097 * (y / 400);
  if (y % 400 == 0) return n;
  n += 36524 * ((y % 400) / 100);
  if (y % 100 == 0) return n;
  n += 1461 * ((y % 100) / 4) + 365 * ((y % 100) % 4);
  return n;
}

int32_t val_days_from_date(int16_t year, uint16_t month, uint16_t day) { return days_from_date(year, month, day); }

// The date of a day number. For every day of the years 1 to 9999 this
// inverts val_days_from_date. A negative remainder (days before 1/1/1 that
// are not a whole 400-year cycle away) gives month 1, day 1 of the year
// reached. The year is stored as 16 bits and wraps.
void val_date_from_days(int32_t days, int16_t* year, uint16_t* month, uint16_t* day) {
  int32_t y = 400 * (days / 146097) + 1;
  int32_t r = days % 146097;
  if (r >= 145731) {  // the last 366 days of the 400-year cycle
    y += 399;
    r -= 145731;
  } else {
    y += 100 * (r / 36524);
    r %= 36524;
    y += 4 * (r / 1461);
    r %= 1461;
    if (r >= 1095) {
      y += 3;
      r -= 1095;
    } else {
      y += r / 365;
      r %= 365;
    }
  }
  if (!leap32(y) && r >= 59) r += 1;  // index the leap-year table
  int32_t m = 1, d = 1;
  if (r >= 0) {
    m = r / 30;
    while (DAYS_BEFORE_MONTH_LEAP[m + 1] <= r) ++m;
    d = r - DAYS_BEFORE_MONTH_LEAP[m] + 1;
  }
  *year = static_cast<int16_t>(y);
  *month = static_cast<uint16_t>(m);
  *day = static_cast<uint16_t>(d);
}

struct DateRef {
  int16_t* year;
  uint16_t* month;
  uint16_t* day;
};
struct TimeRef {
  uint16_t* hour;
  uint16_t* minute;
  uint16_t* second;
};

// Makes a value that a unit cannot apply to null. An array is released
// rather than cleared: a cleared array keeps its count and is not null.
static void drop(ScriptValue* v) {
  if (v->type == VT_ARRAY) {
    val_free(v);
  } else {
    val_clear(v);
  }
}

// Access to the date fields of a VT_DATE or a VT_TIMESTAMP for a date unit:
// 1 when usable, 0 when the value is null. Another unit or another type
// makes the value null (keeping its type) and gives 0. A date whose month is
// outside 1..12 (an unvalidated literal) is treated as null.
static int16_t date_fields(uint16_t unit, ScriptValue* v, DateRef* f) {
  if (!is_date_unit(unit) || (v->type != VT_DATE && v->type != VT_TIMESTAMP)) {
    drop(v);
    return 0;
  }
  if (v->type == VT_DATE) {
    *f = {&v->payload.date.year, &v->payload.date.month, &v->payload.date.day};
  } else {
    *f = {&v->payload.timestamp.year, &v->payload.timestamp.month, &v->payload.timestamp.day};
  }
  if (v->indicator < 0) return 0;
  if (*f->month < 1 || *f->month > 12) {
    val_clear(v);
    return 0;
  }
  return 1;
}

// The same for a time unit and a VT_TIME or the time part of a timestamp.
static int16_t time_fields(uint16_t unit, ScriptValue* v, TimeRef* f) {
  if (!is_time_unit(unit) || (v->type != VT_TIME && v->type != VT_TIMESTAMP)) {
    drop(v);
    return 0;
  }
  if (v->type == VT_TIME) {
    *f = {&v->payload.time.hour, &v->payload.time.minute, &v->payload.time.second};
  } else {
    *f = {&v->payload.timestamp.hour, &v->payload.timestamp.minute, &v->payload.timestamp.second};
  }
  return v->indicator < 0 ? 0 : 1;
}

// Moves a date by `count` years, months or days. Every unit is normalised
// through the day number, so a day beyond the end of the new month rolls
// over (1/31/1997 plus one month is 3/3/1997) and nothing is clamped. The
// year field is 16 bits and wraps; the day number wraps at 32 bits.
void val_add_date_units(uint16_t unit, ScriptValue* v, int32_t count) {
  DateRef f{};
  if (date_fields(unit, v, &f) == 0) return;
  int64_t year = *f.year;
  int64_t month = *f.month;
  int64_t extra_days = 0;
  if (unit == KW_YEAR) {
    year += count;
  } else if (unit == KW_MONTH) {
    int64_t t = (month - 1) + count;
    year += floor_div(t, 12);
    month = t - 12 * floor_div(t, 12) + 1;
  } else {
    extra_days = count;
  }
  int16_t y16 = static_cast<int16_t>(year);
  int64_t n = static_cast<int64_t>(days_from_date(y16, static_cast<int32_t>(month), *f.day)) + extra_days;
  val_date_from_days(static_cast<int32_t>(n), f.year, f.month, f.day);
}

// Moves a time of day by `count` hours, minutes or seconds and returns the
// whole days carried (floor: one second before midnight carries -1). The
// arithmetic is 64-bit, so no count overflows it.
int32_t val_add_time_units(uint16_t unit, ScriptValue* v, int32_t count) {
  TimeRef f{};
  if (time_fields(unit, v, &f) == 0) return 0;
  int64_t s = *f.hour * 3600LL + *f.minute * 60LL + *f.second;
  if (unit == KW_HOUR) s += count * 3600LL;
  else if (unit == KW_MINUTE) s += count * 60LL;
  else s += count;
  int64_t carry = floor_div(s, 86400);
  s -= 86400 * carry;
  *f.hour = static_cast<uint16_t>(s / 3600);
  *f.minute = static_cast<uint16_t>((s / 60) % 60);
  *f.second = static_cast<uint16_t>(s % 60);
  return static_cast<int32_t>(carry);
}

// Whole years, months or days from b to a, rounded down (anniversaries
// reached). *is_null is set when either value is unusable for the unit.
int32_t val_diff_date_units(uint16_t unit, ScriptValue* a, ScriptValue* b, bool* is_null) {
  DateRef fa{}, fb{};
  int16_t usable_a = date_fields(unit, a, &fa);
  int16_t usable_b = date_fields(unit, b, &fb);
  *is_null = usable_a == 0 || usable_b == 0;
  if (*is_null) return 0;
  int32_t years = *fa.year - *fb.year;
  int32_t a_month = *fa.month - (*fb.day > *fa.day ? 1 : 0);  // borrow a month
  if (unit == KW_YEAR) return years - (*fb.month > a_month ? 1 : 0);
  if (unit == KW_MONTH) return 12 * years + a_month - *fb.month;
  return days_from_date(*fa.year, *fa.month, *fa.day) - days_from_date(*fb.year, *fb.month, *fb.day);
}

// Whole hours, minutes or seconds from b to a, counting `base` seconds
// (the whole days between two timestamps) on top of the times of day;
// truncated toward zero. A result beyond the 32-bit range (seconds or
// minutes across many decades) is null rather than a wrapped number.
static int32_t diff_time(uint16_t unit, ScriptValue* a, ScriptValue* b, int64_t base, bool* is_null) {
  TimeRef fa{}, fb{};
  int16_t usable_a = time_fields(unit, a, &fa);
  int16_t usable_b = time_fields(unit, b, &fb);
  *is_null = usable_a == 0 || usable_b == 0;
  if (*is_null) return 0;
  int64_t total = base + 3600LL * (*fa.hour - *fb.hour) + 60LL * (*fa.minute - *fb.minute) +
                  (*fa.second - *fb.second);
  if (unit == KW_HOUR) total /= 3600;
  else if (unit == KW_MINUTE) total /= 60;
  if (total < INT32_MIN || total > INT32_MAX) {
    *is_null = true;
    return 0;
  }
  return static_cast<int32_t>(total);
}

int32_t val_diff_time_units(uint16_t unit, ScriptValue* a, ScriptValue* b, int32_t base, bool* is_null) {
  return diff_time(unit, a, b, base, is_null);
}

// intervaladd: moves `v` by `count` units in place, keeping its type. The
// count is converted to VT_INT (a float truncated, text parsed); a null
// count makes the value null. Time units carry whole days into a
// timestamp's date; a VT_TIME wraps around midnight. An unknown unit, or a
// value of the wrong kind for the unit, gives null.
void val_interval_add(RunContext* ctx, uint16_t unit, ScriptValue* v, ScriptValue* count) {
  if (count->indicator < 0) {
    drop(v);
    return;
  }
  val_convert(ctx, count, VT_INT);
  if (count->indicator < 0) {
    drop(v);
    return;
  }
  int32_t n = count->payload.integer;
  if (is_date_unit(unit)) {
    val_add_date_units(unit, v, n);
  } else if (is_time_unit(unit)) {
    int32_t carry = val_add_time_units(unit, v, n);
    if (carry != 0 && v->type == VT_TIMESTAMP) val_add_date_units(KW_DAY, v, carry);
  } else {
    drop(v);
  }
}

// intervaldiff: a becomes the VT_INT count of whole units from b to a
// (positive when a is later), null when either is unusable; b is released.
// For time units two timestamps count their whole days too; between a time
// and a timestamp, or two times, only the times of day count.
void val_interval_diff(RunContext* /*ctx*/, uint16_t unit, ScriptValue* a, ScriptValue* b) {
  bool is_null = true;
  int32_t units = 0;
  if (is_date_unit(unit)) {
    units = val_diff_date_units(unit, a, b, &is_null);
  } else if (is_time_unit(unit)) {
    int64_t base = 0;
    bool days_null = false;
    if (a->type == VT_TIMESTAMP && b->type == VT_TIMESTAMP) {
      base = 86400LL * val_diff_date_units(KW_DAY, a, b, &days_null);
    }
    units = diff_time(unit, a, b, base, &is_null);
    is_null = is_null || days_null;
  }
  if (is_null) units = 0;
  val_free(b);
  ScriptValue result = val_blank(is_null ? -1 : 0, VT_INT);
  result.payload.integer = units;
  val_replace(a, &result);
}

// The field functions: `v` becomes a VT_INT holding its year (signed),
// month, day, hour, minute or second. The indicator is kept, so a null, a
// value of the wrong kind, or an unknown unit gives a null VT_INT.
void val_date_part(uint16_t unit, ScriptValue* v) {
  int32_t field = 0;
  if (is_date_unit(unit)) {
    DateRef f{};
    if (date_fields(unit, v, &f) != 0) {
      field = unit == KW_YEAR ? *f.year : unit == KW_MONTH ? *f.month : *f.day;
    }
  } else if (is_time_unit(unit)) {
    TimeRef f{};
    if (time_fields(unit, v, &f) != 0) {
      field = unit == KW_HOUR ? *f.hour : unit == KW_MINUTE ? *f.minute : *f.second;
    }
  } else {
    drop(v);
  }
  val_clear_payload(&v->payload);
  v->payload.integer = field;
  v->type = VT_INT;
}

}  // namespace quib
