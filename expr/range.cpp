// The two comparison-class operators that take more than one right operand:
// `between` (a lower and an upper bound joined by `and`) and `in` (a list
// operand). Both are reached from expr_apply with the operator current and
// end with the three-valued result in the accumulator.
#include "base/run.h"
#include "expr/expr.h"
#include "expr/internal.h"
#include "text/lex.h"
#include "values/value.h"

namespace quib {

// acc between low and high := (acc >= low) and (acc <= high), three-valued.
// The tested value is evaluated once, before the bounds; each bound absorbs
// only the tighter arithmetic operators, so the lower one stops at `and`.
// The bounds are not reordered (5 between 10 and 1 is false). Without the
// `and` the result is null, and the token found instead stays current.
void expr_between(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc) {
  ScriptValue low_test;
  val_copy(&low_test, acc);
  expr_apply_operator(ctx, src, tok, &low_test, OP_GE);
  if (tok->code != OP_AND) {
    val_free(&low_test);
    val_free(acc);
    return;
  }
  expr_apply_operator(ctx, src, tok, acc, OP_LE);
  expr_combine(ctx, acc, OP_AND, &low_test);
}

// acc in list: true when acc equals some element (its first scalar, for a
// nested array), else null when some comparison was null, else false. An
// empty list gives false; elements after the first match are not compared.
// While the current frame skips the list is read but nothing is compared and
// the result is false. Comparing neither changes nor copies the elements.
//
// A chain such as x in a in a in ... nests one list operand in the next, so
// each `in` counts one level; past the bound `in` is consumed, its operand
// left current, and the result is null.
void expr_in(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc) {
  if (!expr_enter(ctx, src, tok)) {
    lex_next(ctx, src, tok);
    val_free(acc);
    return;
  }
  ScriptValue list;
  expr_eval_list(ctx, src, tok, &list);  // consumes `in`
  run_leave(ctx);

  bool found = false;
  bool saw_null = false;
  if (!ctx->scope->skip) {
    const ScriptValue* candidates = &list;
    int64_t count = 1;
    if (list.type == VT_ARRAY) {
      candidates = list.payload.elements;
      count = candidates ? list.indicator : 0;
    }
    for (int64_t i = 0; i < count && !found; ++i) {
      int order = 0;
      switch (expr_order(ctx, acc, val_deref(&candidates[i]), &order)) {
        case 1:
          found = order == 0;
          break;
        case 2:
          break;  // unordered numbers: not equal
        default:
          saw_null = true;
          break;
      }
    }
  }
  val_free(&list);
  val_free(acc);
  acc->type = VT_BOOL;
  acc->payload.boolean = found ? 1 : 0;
  acc->indicator = (!found && saw_null) ? -1 : 0;
}

}  // namespace quib
