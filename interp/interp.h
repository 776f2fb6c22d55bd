// The statement interpreter: the template scanner that copies text and
// dispatches directives, the statement lists, the control statements, the
// procedures, and the variables with their declarations and assignment.
//
// Conventions: operations take the run context, the current source and the
// current token; they are entered with their first token current and return
// with the first token after the construct current. While the current frame
// skips, everything is read and evaluated but nothing takes effect.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ctype.h"

namespace quib {

struct RunContext;
struct ScopeFrame;
struct ScriptValue;
struct SourceBuffer;
struct Token;
struct VariableEntry;

constexpr int MAX_INCLUDE_DEPTH = 8;

// --- template scanner and output (scan.cpp, output.cpp) -------------------
// Scans until the end of input, an `end` or `else` directive, or a block
// statement whose block did not end with `end`; tok->code tells which.
void tmpl_scan(RunContext* ctx, SourceBuffer* src, Token* tok);
void tmpl_run_file(RunContext* ctx, SourceBuffer* src);
void tmpl_write(RunContext* ctx, const char* text, size_t length);
// tmpl_write for a text at the start of one of the context's scratch
// buffers (name_buf, text_buf): the same bytes, the same checks.
void tmpl_write_scratch(RunContext* ctx, const char* text, size_t length);
void tmpl_write_text(RunContext* ctx, const char* text);
// Writes to the page stream itself, never to an `output` file (what a
// `shell` command prints), with the checks and limits of tmpl_write.
void tmpl_write_page(RunContext* ctx, const char* text, size_t length);
// Flushes the `output` file and standard output; false when the run is
// stopping (a failed flush of standard output stops it).
bool tmpl_flush(RunContext* ctx);
// Closes the `output` file; a failed close sets `error` and the run's
// status (EXIT_OUTPUT_FAILED). Page text goes to standard output again.
void tmpl_close_redirect(RunContext* ctx);

// --- statement dispatch (stmt.cpp) -----------------------------------------
// Runs statements until a terminator (end of input, `}`, `end`, `else`),
// which stays current; returns its code.
uint16_t stmt_run_list(RunContext* ctx, SourceBuffer* src, Token* tok);
// Runs statements up to the directive's `}`; stray `end`/`else` are skipped.
void stmt_run_to_close(RunContext* ctx, SourceBuffer* src, Token* tok);
// stmt_run_to_close for a directive whose first token is a name that the
// caller found to name no library statement: an expression statement.
void stmt_run_name_to_close(RunContext* ctx, SourceBuffer* src, Token* tok);
// stmt_run_to_close for a directive whose first token is `set` or `call`.
void stmt_run_set_or_call_to_close(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_connect(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_shell(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_break(RunContext* ctx, SourceBuffer* src, Token* tok);

// --- conditionals and loops (control.cpp) ----------------------------------
int16_t stmt_if(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t stmt_while(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
[[nodiscard]] int16_t stmt_push_token_frame(RunContext* ctx, const Token* tok);

// --- procedures (proc.cpp) -------------------------------------------------
int16_t stmt_proc(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
void stmt_call(RunContext* ctx, SourceBuffer* src, Token* tok);
// stmt_call when its prepared form (interp/quick.h) was tried already.
void stmt_call_general(RunContext* ctx, SourceBuffer* src, Token* tok);

// --- variables, declarations and assignment (vars.cpp, declare.cpp) --------
uint16_t stmt_parse_type(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_var(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_set(RunContext* ctx, SourceBuffer* src, Token* tok);
// stmt_set when its prepared form (interp/quick.h) was tried already.
void stmt_set_general(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_input(RunContext* ctx, SourceBuffer* src, Token* tok);
void stmt_env(RunContext* ctx, SourceBuffer* src, Token* tok);

VariableEntry* var_declare(RunContext* ctx, const char* name);
int16_t var_convert_all(RunContext* ctx, ScriptValue* value, uint16_t type);
ScopeFrame* var_resolve_scope(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* qualified);
ScopeFrame* var_find_scope(RunContext* ctx, ScopeFrame* frame, SourceBuffer* src, Token* tok);
// Resolves a name with qualifiers and subscripts; the stored value (through a
// reference), or null after a report. *flags receives the entry's flags.
ScriptValue* var_lookup(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* flags);
ScriptValue* var_lookup_writable(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t check);
// True when what follows the name token just read (the cursor is after it)
// lets var_lookup_plain (interp/lookup.h) read it: no call, subscript,
// qualifier, comment or line end after blanks.
// The characters that may continue a name after blanks, marked.
constexpr std::array<bool, 256> NAME_GOES_ON = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : {'(', '\0', '[', '.', '{'}) marks[c] = true;
  return marks;
}();
inline bool var_name_is_plain(const char* after) {
  while (text_is_space(*after)) ++after;
  return !NAME_GOES_ON[static_cast<unsigned char>(*after)];
}
using ValueSource = ScriptValue* (*)(RunContext* ctx, const char* name);
void var_declare_from(RunContext* ctx, SourceBuffer* src, Token* tok, uint16_t type, ValueSource lookup);

}  // namespace quib
