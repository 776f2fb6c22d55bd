// Helpers shared by the files of the expression evaluator and by nothing
// else: the general infix path, the range and membership operators, the
// non-destructive three-way comparison and the recursion guard.
#pragma once
#include <cstdint>

#include "base/ctype.h"

namespace quib {

struct RunContext;
struct ScriptValue;
struct SourceBuffer;
struct Token;

// The general infix path for `op` (the current token is the operator, or a
// token standing in for it, as `between` stands for >= and its `and` for
// <=): consumes it, reads the right operand with the tighter operators that
// follow, and combines it into acc.
void expr_apply_operator(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc, uint16_t op);

// expr_eval_list with the nesting flag: set where the operand is itself
// inside a list literal or a replace, so that a nested list or replace
// counts one level of recursion.
void expr_list_operand(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result, bool nested);

// `acc between low and high`, entered with `between` current.
void expr_between(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc);
// `acc in list`, entered with `in` current.
void expr_in(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc);

// Three-way order of a against b by the comparison rules (both texts when
// either is text, else numbers), without changing or releasing either
// value and without allocating. Returns 1 and writes -1, 0 or +1 to *order;
// returns 0 when either value is null or has no order (an array), and 2 when
// the two are unordered numbers (a NaN is involved).
int expr_order(RunContext* ctx, const ScriptValue* a, const ScriptValue* b, int* order);

// One level of expression recursion, counted against the run's nesting
// bound; false (after the "too deep" report naming the token) when the bound
// is reached. Pair every true with run_leave.
bool expr_enter(RunContext* ctx, const SourceBuffer* src, const Token* tok);

// The first character at or after `p` that is no blank: skip_blanks inline,
// for the look-ahead after every name.
inline const char* expr_after_blanks(const char* p) {
  while (text_is_space(*p)) ++p;
  return p;
}

}  // namespace quib
