// The checks that forms need most. Each gives a text a page can show next
// to its field: the empty text when the value passes, else a short message.
// Every check but check_required passes an empty (or all-blank) text, so an
// optional field is checked only when it was filled in:
//
//   {var e = check_required(name)}{if e <> ""}<span class=err>{e}</span>{end}
//   {check_integer(age, 18, 130)}      "" or "Must be a whole number."
//
// A bound given as null is no bound. Lengths count UTF-8 characters.
// A null value counts as empty.
#pragma once
#include <cstdint>
#include <string>

namespace quib {

struct RunContext;
struct ScriptValue;

// The message for each check, or "" when `text` (null: empty) passes.
std::string chk_required(const char* text);
std::string chk_length(const char* text, const int64_t* min, const int64_t* max);
std::string chk_integer(const char* text, const int64_t* min, const int64_t* max);
std::string chk_decimal(const char* text, const double* min, const double* max);
std::string chk_email(const char* text);

// check_required(v), check_length(v, min, max), check_integer(v [, min [, max]]),
// check_decimal(v [, min [, max]]), check_email(v).
void lib_check_required(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_check_length(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_check_integer(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_check_decimal(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_check_email(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
