// Named built-ins for numbers with all their digits: exact decimals made
// from any number or number text, and any number written without rounding.
#pragma once

namespace quib {

struct RunContext;
struct ScriptValue;

// decimal(x [, places]): x as an exact decimal (VT_DECIMAL), rounded half
// away from zero or padded to `places` fraction digits when given. Number
// text keeps every digit ("12345678901234567890.5"), a float gives the
// shortest decimal that reads back as it. Null for null, for text that is
// no number, for dates, and for places below 0 or above 1000.
void lib_decimal(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// digits(x [, places]): the same number as text: 3000000000, 0.1, 123456.78.
void lib_digits(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
