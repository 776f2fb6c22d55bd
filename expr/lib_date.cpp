// Dates for scripts: date_format(). The layout itself is written by
// val_format_date (values/datefmt.cpp).
#include "expr/lib_date.h"

#include "values/datetime.h"
#include "values/value.h"

namespace quib {

// A text argument becomes the first of date, timestamp, time it reads as.
static void read_calendar_text(RunContext* ctx, ScriptValue* v) {
  static constexpr uint16_t TARGETS[] = {VT_DATE, VT_TIMESTAMP, VT_TIME};
  for (uint16_t target : TARGETS) {
    ScriptValue trial;
    val_copy(&trial, v);
    val_convert(ctx, &trial, target);
    if (!val_is_null(&trial)) {
      val_replace(v, &trial);
      return;
    }
    val_free(&trial);
  }
}

void lib_date_format(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  ScriptValue* v = &args[0];
  if (val_is_text_type(v->type) && !val_is_null(v)) read_calendar_text(ctx, v);
  const char* pattern = nullptr;
  if (count > 1) {
    if (val_is_null(&args[1])) return;
    val_to_text(ctx, &args[1]);
    if (args[1].type != VT_TEXT || args[1].payload.text == nullptr) return;
    pattern = args[1].payload.text;
  }
  char* text = val_format_date(v, pattern);
  if (text == nullptr) return;
  result->type = VT_TEXT;
  result->indicator = 0;
  result->payload.text = text;
}

}  // namespace quib
