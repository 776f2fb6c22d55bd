// Exact numbers for scripts: decimal() and digits(). Both convert their
// argument to VT_DECIMAL (values/decimal.h) and optionally round it; digits()
// then hands back the canonical text.
#include "expr/lib_number.h"

#include "values/decimal.h"
#include "values/value.h"

namespace quib {

// args[0] made an exact decimal in `result`, rounded to args[1] places when
// that is given and not null. Leaves `result` unset (null) on any failure.
static void exact_value(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  ScriptValue* x = &args[0];
  val_convert(ctx, x, VT_DECIMAL);
  if (val_is_null(x)) return;
  if (count > 1 && !val_is_null(&args[1])) {
    val_convert(ctx, &args[1], VT_INT);
    if (val_is_null(&args[1])) return;
    char* rounded = val_decimal_round(x->payload.text, args[1].payload.integer);
    if (rounded == nullptr) return;
    val_free(x);
    val_decimal_set(x, rounded);
  }
  *result = *x;  // the digits move: the argument is left null
  val_set_null(x);
}

void lib_decimal(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  exact_value(ctx, args, count, result);
}

void lib_digits(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  exact_value(ctx, args, count, result);
  if (result->type == VT_DECIMAL) val_to_text(ctx, result);
}

}  // namespace quib
