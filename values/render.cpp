// Value text: every scalar rendered as the text a page shows, and the
// in-place conversion to owned text. Dates print in DATE_ORDER with
// DATE_SEPARATOR and no zero fill ('4/5/1997'), times with two digits per
// field ('09:05:07'), a timestamp's non-zero fraction as nine digits after
// DECIMAL_POINT. Integers print as "%ld", floats as "%g", exact decimals
// with all their digits, booleans as "True"/"False". Every field prints as an unsigned 16-bit number, the year
// too.
#include <cstdio>

#include "base/run.h"
#include "base/strings.h"
#include "base/separators.h"
#include "values/datetime.h"
#include "values/value.h"

namespace quib {

static void render_date(const DateFields* date, char* buf, size_t size) {
  uint16_t first = 0, second = 0, third = 0;
  val_date_to_order(date, &first, &second, &third);
  std::snprintf(buf, size, "%hu%c%hu%c%hu", first, DATE_SEPARATOR, second, DATE_SEPARATOR, third);
}

static void render_timestamp(const TimestampFields* ts, char* buf, size_t size) {
  DateFields date = {ts->year, ts->month, ts->day};
  uint16_t first = 0, second = 0, third = 0;
  val_date_to_order(&date, &first, &second, &third);
  int n = std::snprintf(buf, size, "%hu%c%hu%c%hu %02hu%c%02hu%c%02hu", first, DATE_SEPARATOR, second,
                        DATE_SEPARATOR, third, ts->hour, TIME_SEPARATOR, ts->minute, TIME_SEPARATOR,
                        ts->second);
  if (ts->fraction != 0 && n > 0 && static_cast<size_t>(n) < size) {
    std::snprintf(buf + n, size - static_cast<size_t>(n), "%c%09lu", DECIMAL_POINT,
                  static_cast<unsigned long>(ts->fraction));
  }
}

// Returns the value's text: written into `buf` (RENDER_BUF_SIZE bytes), or
// the value's own text, or a constant. A null of any type gives "". An
// array, which a page never prints directly, shows its first scalar (""
// when it is empty). A type code that is not a value type gives "".
// "%ld" of a 32-bit integer without the printf machinery: this runs for
// every integer written to a page (each row of a query, each loop pass).
static const char* render_int(int32_t value, char* buf) {
  char digits[12];
  int n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = buf;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return buf;
}

const char* val_render(const ScriptValue* v, char* buf) {
  buf[0] = '\0';
  if (v->type == VT_ARRAY) {
    const ScriptValue* first = val_deref(v);
    if (first == nullptr || first->type == VT_ARRAY) return buf;
    return val_render(first, buf);
  }
  if (v->indicator < 0) return buf;
  switch (v->type) {
    case VT_DATE:
      render_date(&v->payload.date, buf, RENDER_BUF_SIZE);
      return buf;
    case VT_TIME:
      std::snprintf(buf, RENDER_BUF_SIZE, "%02hu%c%02hu%c%02hu", v->payload.time.hour, TIME_SEPARATOR,
                    v->payload.time.minute, TIME_SEPARATOR, v->payload.time.second);
      return buf;
    case VT_TIMESTAMP:
      render_timestamp(&v->payload.timestamp, buf, RENDER_BUF_SIZE);
      return buf;
    case VT_BOOL:
      return v->payload.boolean != 0 ? "True" : "False";
    case VT_INT:
      return render_int(v->payload.integer, buf);
    case VT_FLOAT:
      std::snprintf(buf, RENDER_BUF_SIZE, "%g", v->payload.real);
      return buf;
    case VT_TEXT:
    case VT_TEXT_REF:
    case VT_DECIMAL:  // its canonical text: every digit
      return v->payload.text != nullptr ? v->payload.text : buf;
    default:
      return buf;
  }
}

// In place: a non-null value that is not owned text becomes owned VT_TEXT
// holding its rendering (borrowed text and "True"/"False" become owned
// copies). Returns the new text, or null when nothing was done (already
// owned text, or null). When the copy cannot be made the value becomes null
// and keeps its type. An array becomes the text of its first scalar and
// releases its block (the null value when the copy fails).
char* val_to_text(RunContext* ctx, ScriptValue* v) {
  if (v->type == VT_TEXT || v->indicator < 0) return nullptr;
  if (v->type == VT_DECIMAL) {
    // The canonical digits are already owned text: they change hands.
    v->type = VT_TEXT;
    return v->payload.text;
  }
  char* copy = text_dup(val_render(v, ctx->name_buf));
  if (v->type == VT_ARRAY) {
    val_free(v);
    if (copy == nullptr) return nullptr;
    v->indicator = 0;
  } else if (copy == nullptr) {
    v->indicator = -1;
    return nullptr;
  }
  val_clear_payload(&v->payload);
  v->payload.text = copy;
  v->type = VT_TEXT;
  return copy;
}

}  // namespace quib
