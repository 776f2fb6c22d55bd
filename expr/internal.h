// Helpers shared by the files of the expression evaluator and by nothing
// else: the general infix path, the range and membership operators, the
// non-destructive three-way comparison and the recursion guard.
#pragma once
#include <cstdint>

#include "base/ctype.h"
#include "text/lex.h"
#include "values/value.h"

namespace quib {

struct RunContext;
struct SourceBuffer;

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

// 32-bit integer arithmetic for * / + -. Overflow wraps: the operation runs
// in uint32 and is cast back. Division truncates toward zero; a zero
// divisor, and INT32_MIN / -1 (whose quotient has no int32), give null
// instead of stopping the process. Returns false for null.
inline bool expr_int_arith(uint16_t op, int32_t a, int32_t b, int32_t* out) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case OP_MUL:
      *out = static_cast<int32_t>(ua * ub);
      return true;
    case OP_ADD:
      *out = static_cast<int32_t>(ua + ub);
      return true;
    case OP_SUB:
      *out = static_cast<int32_t>(ua - ub);
      return true;
    default:  // OP_DIV
      if (b == 0 || (a == INT32_MIN && b == -1)) return false;
      *out = a / b;
      return true;
  }
}

// Two integers that are not null, under an arithmetic or comparison
// operator: acc := acc op right as expr_combine gives it (right released),
// without the conversions, which leave integers as they are. False, with
// nothing changed, for anything else. Inline: the evaluator's commonest
// operation.
inline bool expr_combine_ints(ScriptValue* acc, uint16_t op, ScriptValue* right) {
  if (acc->type != VT_INT || right->type != VT_INT || val_is_null(acc) || val_is_null(right)) return false;
  const int32_t a = acc->payload.integer, b = right->payload.integer;
  bool truth = false;
  switch (op) {
    case OP_MUL:
    case OP_DIV:
    case OP_ADD:
    case OP_SUB: {
      int32_t r = 0;
      if (expr_int_arith(op, a, b, &r)) {
        acc->payload.integer = r;
        acc->indicator = 0;  // a bound column's value carries its length there
      } else {
        val_set_null(acc);
      }
      val_set_null(right);
      return true;
    }
    case OP_EQ: truth = a == b; break;
    case OP_LT: truth = a < b; break;
    case OP_GT: truth = a > b; break;
    case OP_NE: truth = a != b; break;
    case OP_LE: truth = a <= b; break;
    case OP_GE: truth = a >= b; break;
    default: return false;
  }
  val_set_null(acc);  // as the comparison releases acc before it sets the truth
  acc->type = VT_BOOL;
  acc->indicator = 0;
  acc->payload.boolean = truth ? 1 : 0;
  val_set_null(right);
  return true;
}

}  // namespace quib
