// Reading the arguments of the named built-ins of the users' family
// (random tokens, passwords, patterns, checks, sessions): a text argument
// as a C string (lib_arg_text of the text family), a number argument as a whole number, and the text result.
#pragma once
#include <cstdint>

#include "expr/lib_text.h"  // lib_arg_text

namespace quib {

struct RunContext;
struct ScriptValue;

// The argument as a whole number: an integer, a float without fraction or a
// text that reads as one. False for null and anything else.
[[nodiscard]] bool lib_arg_int(RunContext* ctx, ScriptValue* arg, int64_t* out);
// The result becomes an owned copy of `text` (null when out of memory).
void lib_set_text(ScriptValue* result, const char* text);
void lib_set_bool(ScriptValue* result, bool value);

}  // namespace quib
