// Database numbers as script values, never cut or rounded: a script integer
// is 32 bits, so a database integer outside that range keeps all its digits
// as an exact number, and so do bigint, numeric and decimal columns.
#include <cinttypes>
#include <cstdio>

#include "db/db.h"

namespace quib {

void db_set_integer(ScriptValue* v, int64_t n) {
  val_free(v);
  if (n >= INT32_MIN && n <= INT32_MAX) {
    v->type = VT_INT;
    v->indicator = 0;
    v->payload.integer = static_cast<int32_t>(n);
    return;
  }
  char digits[24];
  snprintf(digits, sizeof digits, "%" PRId64, n);
  db_set_exact(v, digits);
}

void db_set_exact(ScriptValue* v, const char* digits) {
  val_free(v);
  char* text = text_dup(digits);
  if (!text) return;  // no memory: null
  v->type = EXACT_NUMBER_TYPE;
  v->indicator = 0;
  v->payload.text = text;
}

}  // namespace quib
