// Database numbers as script values, never cut or rounded: a script integer
// is 32 bits, so a database integer outside that range keeps all its digits
// as an exact number, and so do bigint, numeric and decimal columns.
#include "db/db.h"
#include "values/decimal.h"

namespace quib {

void db_set_integer(ScriptValue* v, int64_t n) {
  val_free(v);
  if (n >= INT32_MIN && n <= INT32_MAX) {
    v->type = VT_INT;
    v->indicator = 0;
    v->payload.integer = static_cast<int32_t>(n);
    return;
  }
  val_decimal_set(v, val_decimal_from_int64(n));
}

void db_set_exact(ScriptValue* v, const char* digits) {
  val_free(v);
  val_decimal_set(v, val_decimal_parse(digits));
}

}  // namespace quib
