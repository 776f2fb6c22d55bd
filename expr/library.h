// Named built-ins: functions called as `name(arg, ...)` and statements
// started by a name, kept in one sorted table each. They take meaning only
// where the name is neither a variable nor a procedure of the script, which
// is where the engine used to report "Undefined Name": a script's own name of
// the same spelling always wins, so old scripts keep their meaning.
//
// Function contract: the arguments are evaluated first (left to right, each
// a full expression), then `call` runs with `args[0..count)`; the caller owns
// and releases the arguments, the function may take their contents (leaving
// them null). `result` starts unset (type 0); a function that leaves it
// unset yields null. Functions never write to the page and report nothing
// themselves unless they say so; while the current frame skips, arguments
// are read but the function is not called.
//
// Statement contract: entered with the statement's name token current;
// `block_mode` is 1 when the statement opens a directive and may own a block
// closed by `{end}` (as `if` does), 0 inside a statement list. Returns what
// the scanner's block statements return: 0 when the scan must return (the
// input ended), else 1.
#pragma once
#include <cstdint>
#include <string_view>

namespace quib {

struct RunContext;
struct ScriptValue;
struct SourceBuffer;
struct Token;

constexpr int LIB_MAX_ARGS = 16;

using LibFunction = void (*)(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
struct LibraryFunction {
  const char* name;
  int8_t min_args;
  int8_t max_args;  // at most LIB_MAX_ARGS
  LibFunction call;
};

using LibStatement = int16_t (*)(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
struct LibraryStatement {
  const char* name;
  bool opens_block;  // dispatched by the scanner with block_mode 1 when it starts a directive
  LibStatement run;
};

// The entry of that name, or null. Binary search over the static tables:
// nothing is built per run.
const LibraryFunction* lib_find_function(std::string_view name);
const LibraryStatement* lib_find_statement(std::string_view name);
// True when `name` is neither a variable of any frame on the chain nor a
// procedure: the built-in of that name may then take the call.
bool lib_name_is_free(const RunContext* ctx, std::string_view name);

// The function or statement the current TK_NAME token starts, or null when
// the name is not a built-in or the script owns it. A function needs `(`
// after the name (blanks between allowed).
const LibraryFunction* lib_function_at(const RunContext* ctx, const SourceBuffer* src, const Token* tok);
const LibraryStatement* lib_statement_at(const RunContext* ctx, const Token* tok);

// Entered on the function's name with `(` next: reads the arguments up to
// the `)`, checks their count (a wrong count is reported as
// MSG_ARGUMENT_COUNT and gives null) and calls the function. Returns 1 when
// the call was well formed, 0 after a reported syntax error.
int16_t expr_call_library(RunContext* ctx, SourceBuffer* src, Token* tok, const LibraryFunction* fn,
                          ScriptValue* result);

}  // namespace quib
