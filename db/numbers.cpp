// Database integers as script values: a script integer is 32 bits, so a
// database integer outside that range is never wrapped; it keeps all its
// digits as text.
#include <cinttypes>
#include <cstdio>

#include "db/db.h"

namespace quib {

void db_set_integer(ScriptValue* v, int64_t n) {
  val_set_null(v);
  if (n >= INT32_MIN && n <= INT32_MAX) {
    v->type = VT_INT;
    v->indicator = 0;
    v->payload.integer = static_cast<int32_t>(n);
    return;
  }
  char digits[24];
  snprintf(digits, sizeof digits, "%" PRId64, n);
  char* text = text_dup(digits);
  if (!text) return;  // no memory: null
  v->type = VT_TEXT;
  v->indicator = 0;
  v->payload.text = text;
}

}  // namespace quib
