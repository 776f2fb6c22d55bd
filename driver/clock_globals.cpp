// Placeholders for the date and time globals (driver/clock_globals.h).
#include "driver/clock_globals.h"

#include <cstring>

namespace quib {

namespace {

// Both memcpy calls below move sizeof(time_t) bytes through the payload, so a smaller one would be
// overrun.
static_assert(sizeof(ValuePayload) >= sizeof(time_t), "the payload holds the start");

// The mark alone does not decide: a value of another type is left as it is, even with that
// indicator.
bool is_placeholder(const ScriptValue* value) {
  return value->indicator == CLOCK_PLACEHOLDER_MARK &&
         (value->type == VT_DATE || value->type == VT_TIME || value->type == VT_TIMESTAMP);
}

// The last conversion, kept: the three globals of a run share one start.
struct Converted {
  bool valid;
  time_t start;
  struct tm local;
};
// Starts with valid false, so a start of 0 is still converted the first time.
Converted last_converted{};

// The result refers to the cache itself, and a call with another start overwrites it.
const struct tm& local_time_of(time_t start) {
  if (!last_converted.valid || last_converted.start != start) {
    last_converted.local = tm{};
    localtime_r(&start, &last_converted.local);
    last_converted.start = start;
    last_converted.valid = true;
  }
  return last_converted.local;
}

}  // namespace

ScriptValue clock_global_placeholder(uint16_t type, time_t start) {
  ScriptValue v{};
  v.type = type;
  v.indicator = CLOCK_PLACEHOLDER_MARK;
  std::memcpy(&v.payload, &start, sizeof start);
  return v;
}

void clock_global_settle_slow(ScriptValue* value) {
  if (!is_placeholder(value)) return;
  time_t start = 0;
  std::memcpy(&start, &value->payload, sizeof start);
  const struct tm& local = local_time_of(start);
  // Built in a fresh value, the result does not carry the mark over, so settling it again changes
  // nothing.
  ScriptValue v{};
  v.type = value->type;
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
  auto year = static_cast<int16_t>(local.tm_year + 1900);
  auto month = static_cast<uint16_t>(local.tm_mon + 1);
  auto day = static_cast<uint16_t>(local.tm_mday);
  auto hour = static_cast<uint16_t>(local.tm_hour);
  auto minute = static_cast<uint16_t>(local.tm_min);
  auto second = static_cast<uint16_t>(local.tm_sec);
  if (v.type == VT_DATE) {
    v.payload.date = {year, month, day};
  } else if (v.type == VT_TIME) {
    v.payload.time = {hour, minute, second};
  } else {
    // The last field is 0 because time_t holds whole seconds here.
    v.payload.timestamp = {year, month, day, hour, minute, second, 0};
  }
  *value = v;
}

}  // namespace quib
