// Auto-escaping of expression directives' values: the `autoescape`
// statement, the QUIB_AUTOESCAPE setting, and the write path that escapes
// each value for where it lands. Off by default; once on it holds for the
// rest of the run (included files and replayed bodies too) and cannot be
// switched off or down.
//
// html mode: every value is HTML-escaped unless it is marked (made by
// html(), url(), json() or raw()). context mode: the page's markup is
// followed (interp/html_context.h) and each value is escaped for its place;
// a value that cannot be placed safely is written as nothing and logged as
// "Value Not Placed".
#pragma once
#include <cstdint>
#include <string>

namespace quib {

struct HtmlState;
struct RunContext;
struct ScriptValue;
struct SourceBuffer;
struct Token;

// At the start of a run: the mode QUIB_AUTOESCAPE names ("html" or
// "context"; anything else leaves it off).
void esc_begin(RunContext* ctx);
// Raises the mode (never lowers it); the context mode starts reading the
// page in element text.
void esc_raise(RunContext* ctx, int16_t mode);
// autoescape [html | context]: the library statement.
int16_t stmt_autoescape(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
// Writes an expression directive's value (not null) by the run's mode.
void esc_write_value(RunContext* ctx, const SourceBuffer* src, const ScriptValue* v);
// The context mode's placement of a value at the state: true with the bytes
// to write in `out`, or false with the reason in `why` (nothing is written).
bool esc_place(RunContext* ctx, const HtmlState* s, const ScriptValue* v, std::string* out, const char** why);

}  // namespace quib
