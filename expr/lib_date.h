// Named built-ins for dates and times.
#pragma once

namespace quib {

struct RunContext;
struct ScriptValue;

// date_format(v [, pattern]): v written in the pattern's layout, or ISO 8601
// without a pattern (values/datetime.h). Text is read as a date, else a
// timestamp, else a time. Null for null, for other types, for text that is
// none of them, and for a null pattern.
void lib_date_format(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
