// The run's date and time globals (calender, clock, now) hold the local
// time at the run's start, but converting the clock to local time reads the
// time-zone file, which most pages never need. So the globals start as
// placeholders that carry the start's clock reading, and the variable lookup
// settles a placeholder into its date, time or timestamp when a script first
// reaches it; any assignment or declaration replaces a placeholder first.
#pragma once
#include <cstdint>
#include <ctime>

#include "values/value.h"

namespace quib {

// A placeholder's indicator: a mark no stored value has (values hold -1 for
// null, or a length of a few bytes); the payload holds the start's time_t.
constexpr int64_t CLOCK_PLACEHOLDER_MARK = INT64_MAX - 0x636c6f636bLL;

// A placeholder of `type` (VT_DATE, VT_TIME or VT_TIMESTAMP) for the local
// time of `start`.
ScriptValue clock_global_placeholder(uint16_t type, time_t start);
// Turns the placeholder `value` into the local date, time or timestamp of
// its start.
void clock_global_settle_slow(ScriptValue* value);

// Settles `value` when it is a placeholder; anything else is left alone.
inline void clock_global_settle(ScriptValue* value) {
  if (__builtin_expect(value->indicator == CLOCK_PLACEHOLDER_MARK, 0)) clock_global_settle_slow(value);
}

}  // namespace quib
