// Value text: every scalar rendered as the text a page shows, and the
// in-place conversion to owned text. Dates print in DATE_ORDER with
// DATE_SEPARATOR and no zero fill ('4/5/1997'), times with two digits per
// field ('09:05:07'), a timestamp's non-zero fraction as nine digits after
// DECIMAL_POINT. Integers print as "%ld", floats as "%g", exact decimals
// with all their digits, booleans as "True"/"False". Every field prints as an unsigned 16-bit number, the year
// too.
#include <cstdio>
#include <cstring>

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
// The text of an integer in `buf` (at least 12 bytes): its length.
static size_t render_int_length(int32_t value, char* buf);

static const char* render_int(int32_t value, char* buf) {
  render_int_length(value, buf);
  return buf;
}

size_t val_render_int(int32_t value, char* buf) { return render_int_length(value, buf); }

static size_t render_int_length(int32_t value, char* buf) {
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* out = buf;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  // The digits' count first, from the highest bit (log10 of 2 is close to
  // 1233 / 4096; the table then says which of the two counts it is), then
  // the digits written from the last one leftward, two a step, straight
  // into the text.
  static constexpr uint32_t POWERS[] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
  const uint32_t odd = magnitude | 1;  // no zero for the bit count; no power of ten is odd but 1
  const uint32_t t = (static_cast<uint32_t>(32 - __builtin_clz(odd)) * 1233) >> 12;
  const size_t count = t + 1 - (odd < POWERS[t] ? 1 : 0);
  char* p = out + count;
  *p = '\0';
  while (magnitude >= 100) {
    p -= 2;
    std::memcpy(p, PAIRS + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    std::memcpy(p - 2, PAIRS + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  return static_cast<size_t>(out - buf) + count;
}

// "%g" of a float that is the nearest double to a decimal of at most six
// significant digits between 1e-4 and 1e6 (1002.5, 0.25, 1e-4, -37):
// without the printf machinery, which costs thousands of instructions a
// number (each float column of each row). The text is then the decimal's
// own, exactly as printf writes it: the exact binary value lies within half
// a unit of its last bit of the decimal, far inside the six-digit rounding
// step, so printf rounds it to that decimal; in this range it shows it in
// plain notation without trailing zeros. False for every other value,
// which printf renders.
static bool render_short_float(double value, char* buf) {
  static constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr int64_t INT_POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                           100000000, 1000000000, 10000000000, 100000000000,
                                           1000000000000, 10000000000000, 100000000000000,
                                           1000000000000000};
  double magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return false;  // also NaN; zero goes to printf
  for (int k = 0; k <= 9; ++k) {
    double scaled = magnitude * POWERS[k];
    if (scaled != static_cast<double>(static_cast<int64_t>(scaled))) continue;
    int64_t m = static_cast<int64_t>(scaled);
    // Both operands exact (m < 2^53, 10^k <= 10^22): the quotient is the
    // double nearest to m / 10^k, which must be the value itself.
    if (static_cast<double>(m) / POWERS[k] != magnitude) return false;
    // A product rounded up to a whole number (4.35 * 1000) may leave
    // trailing zeros behind the point: the decimal is the same without.
    while (k > 0 && m % 10 == 0) {
      m /= 10;
      --k;
    }
    int64_t significant = m;
    while (significant != 0 && significant % 10 == 0) significant /= 10;
    if (significant >= 1000000) return false;  // more than six digits
    // 1e-4 <= m / 10^k < 1e6, checked on the decimal itself.
    if (m >= INT_POWERS[k + 6] || (k >= 4 && m < INT_POWERS[k - 4])) return false;
    char* out = buf;
    if (value < 0) *out++ = '-';
    int64_t whole = m / INT_POWERS[k], fraction = m % INT_POWERS[k];
    char digits[8];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    while (n > 0) *out++ = digits[--n];
    if (k > 0) {  // the last fraction digit is not 0
      *out++ = DECIMAL_POINT;
      for (int i = k - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      out += k;
    }
    *out = '\0';
    return true;
  }
  return false;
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
      if (!render_short_float(v->payload.real, buf)) std::snprintf(buf, RENDER_BUF_SIZE, "%g", v->payload.real);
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
