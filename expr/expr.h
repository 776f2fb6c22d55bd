// The expression evaluator: recursive descent with precedence climbing that
// evaluates while it reads (no syntax tree). Comparisons, between, in and
// like, and the built-in function keywords.
//
// Every operation writes into a caller-supplied ScriptValue, which the caller
// owns and releases with val_free. Statuses: 1 when the (first) primary was
// well formed, 0 after an unexpected token (already reported).
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

struct RunContext;
struct ScriptValue;
struct SourceBuffer;
struct Token;

int16_t expr_eval(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result);
int16_t expr_primary(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result);
// The current token is an infix operator (or `not`): reads its right operand
// and combines it into acc.
void expr_apply(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc);
// Entry token: the one before the operand (`=`, `in`, `@`, ...); advances
// first. May yield a whole array.
void expr_eval_list(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result);
// acc := acc op right; right is released.
void expr_combine(RunContext* ctx, ScriptValue* acc, uint16_t op, ScriptValue* right);
// Consumes the function keyword and an optional `(`, then reads `count`
// arguments into targets. Returns the number read with status 1.
int expr_call_args(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* const* targets, int count);
int expr_read_args(RunContext* ctx, SourceBuffer* src, Token* tok, bool paren, int count_start,
                   ScriptValue* const* targets, int count);
// The text of a TK_QUOTED token and of the same-quote literals that follow
// it; heap text, or null when memory runs out.
[[nodiscard]] char* expr_text_literal(RunContext* ctx, SourceBuffer* src, Token* tok);
// 1 when the whole text matches the pattern (% any run, _ one character,
// `escape` quotes the next pattern character). Polynomial time.
int16_t expr_like(const char* text, size_t n, const char* pattern, size_t m, char escape);
void expr_replace(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result, int16_t list_mode);
// Dispatches a built-in keyword at the current token into result; false when
// the token is no built-in (nothing consumed then).
bool expr_builtin(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result);

}  // namespace quib
