// Date and time text, and calendar arithmetic on VT_DATE, VT_TIME and
// VT_TIMESTAMP values. Dates are written month/day/year (DATE_ORDER) with
// DATE_SEPARATOR, times hour:minute:second with TIME_SEPARATOR.
//
// The parsers signal failure through errno (ERANGE), the indicator the number
// conversions use too: each clears it on entry and sets it on failure.
// Calendar operations never report anything; a wrong type, a null input or an
// unknown unit gives a null result.
#pragma once
#include <cstdint>

#include "values/value.h"

namespace quib {

constexpr int DATE_ORDER_YMD = 0;
constexpr int DATE_ORDER_MDY = 1;
constexpr int DATE_ORDER_DMY = 2;
constexpr int DATE_ORDER = DATE_ORDER_MDY;

extern const uint16_t DAYS_IN_MONTH[13];

bool val_is_leap_year(int16_t year);
void val_parse_date(DateFields* date, const char* text, const char** end);
void val_parse_time(TimeFields* time, const char* text, const char** end);
int16_t val_date_valid(int32_t year, int32_t month, int32_t day);

// ISO 8601 text as forms send it, the whole text (blanks around allowed):
// a date 2026-12-22; a time 10:30, 10:30:15 or 10:30:15.25 (the fraction
// is dropped); a timestamp as a date alone or a date, `T` or blanks, and a
// time, the fraction kept in nanoseconds ('.5' is 500,000,000). A zone,
// another width of field, or an impossible date or time gives false, and
// `out` is then unchanged.
[[nodiscard]] bool val_parse_iso_date(const char* text, DateFields* out);
[[nodiscard]] bool val_parse_iso_time(const char* text, TimeFields* out);
[[nodiscard]] bool val_parse_iso_timestamp(const char* text, TimestampFields* out);
void val_date_from_order(DateFields* date, int32_t first, int32_t second, int32_t third);
void val_date_to_order(const DateFields* date, uint16_t* first, uint16_t* second, uint16_t* third);

// Day numbers: day 0 is 1 January of year 1, proleptic Gregorian.
int32_t val_days_from_date(int16_t year, uint16_t month, uint16_t day);
void val_date_from_days(int32_t days, int16_t* year, uint16_t* month, uint16_t* day);

// A date, time or timestamp written in the layout of `pattern` (%-directives,
// listed in datefmt.cpp: %Y-%m-%d, %d %B %Y, %I:%M %p, ...), or in ISO 8601
// when `pattern` is null. Heap text the caller owns; null for a null value,
// a value of another type, or no memory.
[[nodiscard]] char* val_format_date(const ScriptValue* v, const char* pattern);

// Units are the keyword codes year 51 .. second 56.
void val_add_date_units(uint16_t unit, ScriptValue* v, int32_t count);
int32_t val_add_time_units(uint16_t unit, ScriptValue* v, int32_t count);
// Whole units from b to a; *is_null set when either value is unusable.
int32_t val_diff_date_units(uint16_t unit, ScriptValue* a, ScriptValue* b, bool* is_null);
int32_t val_diff_time_units(uint16_t unit, ScriptValue* a, ScriptValue* b, int32_t base, bool* is_null);
void val_interval_add(RunContext* ctx, uint16_t unit, ScriptValue* v, ScriptValue* count);
void val_interval_diff(RunContext* ctx, uint16_t unit, ScriptValue* a, ScriptValue* b);
void val_date_part(uint16_t unit, ScriptValue* v);

}  // namespace quib
