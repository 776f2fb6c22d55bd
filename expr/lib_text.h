// Named built-ins over texts: the string functions (lib_text.cpp), the
// character-aware case mapping (lib_case.cpp) and the escaping functions
// (lib_escape.cpp), with the helpers they share.
//
// Lengths and positions count UTF-8 characters, 0-based like substr; an
// invalid byte counts as one character (base/utf8.h). No function here cuts
// a valid character, and a position one of them returns is valid in all.
// Arguments are converted to text as the page would show them; a null text
// argument gives null unless the function says otherwise.
#pragma once
#include <cstddef>
#include <string>

namespace quib {

struct RunContext;
struct ScriptValue;

// The widest lpad/rpad result, in characters: a wider request gives null and
// a line in the debug log rather than a huge allocation.
constexpr int32_t LIB_PAD_MAX = 1000000;

// --- shared helpers ----------------------------------------------------
// The argument converted to text in place; null when it is null.
const char* lib_arg_text(RunContext* ctx, ScriptValue* arg);
// Makes `result` an owned VT_TEXT holding `text` (null when memory runs out).
void lib_set_text(ScriptValue* result, const std::string& text);

// --- string functions (lib_text.cpp) ------------------------------------
void lib_length(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_trim(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_ltrim(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_rtrim(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_find(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_replaceall(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_split(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_join(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_lpad(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_rpad(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_substring(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

// --- case mapping (lib_case.cpp) -----------------------------------------
void lib_uppercase(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_lowercase(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// Simple one-to-one case mapping of a code point; the code point itself
// when it has no mapping in the covered scripts.
int32_t lib_to_upper(int32_t cp);
int32_t lib_to_lower(int32_t cp);

// --- escaping (lib_escape.cpp) ------------------------------------------
void lib_html(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_url(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_json(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_shellquote(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_raw(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// Before texts are joined (`@`, join): true when the joined text is to be
// marked. Outside auto-escaping that is when some text part is marked and
// all are; under auto-escaping, when any part is marked the unmarked text
// parts are HTML-escaped in place first, so the page shows the same bytes
// as when the parts were written one by one. Numbers, dates, booleans and
// nulls are neutral: their text holds nothing to escape.
bool lib_prepare_join(RunContext* ctx, ScriptValue* v);
// Appends the HTML-escaped form of `length` bytes of text: & < > " ' become
// entities and each invalid UTF-8 byte becomes U+FFFD.
void lib_append_html(std::string* out, const char* text, size_t length);

}  // namespace quib
