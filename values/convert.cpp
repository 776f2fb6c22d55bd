// Conversions between value types, in place: to a number, to a boolean, the
// one-step widening used when two operands meet, the unification of two
// operands, and the general conversion to a declared type. A conversion
// never reports anything: failure leaves a null of the target type.
//
// Number text is read by val_parse_int32 (32-bit, strtol-like) and, when
// that overflows or leaves text behind, as a double in decimal or exponent
// notation. Both signal overflow through errno (ERANGE), the indicator the
// date and time parsers share.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/run.h"
#include "base/ctype.h"
#include "base/strings.h"
#include "base/separators.h"
#include "values/datetime.h"
#include "values/decimal.h"
#include "values/value.h"

namespace quib {

// Reads a base-10 signed 32-bit integer: leading white space, one sign,
// digits. "  -42x" gives -42 with `end` at the x. No digits: 0, and `end`
// is the start of the text (nothing was read). Beyond the int32 range:
// *overflowed = true (never cleared here) and the nearest limit, with `end`
// after all the digits. The common case touches no errno at all.
static int32_t parse_int32(const char* text, const char** end, bool* overflowed) {
  const char* p = text;
  while (text_is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!text_is_digit(*p)) {
    if (end != nullptr) *end = text;
    return 0;
  }
  constexpr int64_t LIMIT = 2147483648LL;  // |INT32_MIN|
  int64_t magnitude = 0;
  bool overflow = false;
  for (; text_is_digit(*p); ++p) {
    if (overflow) continue;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > LIMIT) overflow = true;
  }
  if (end != nullptr) *end = p;
  if (overflow || (!negative && magnitude == LIMIT)) {
    *overflowed = true;
    return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// parse_int32 with overflow said as errno = ERANGE. errno is never cleared
// here; callers clear it first.
int32_t val_parse_int32(const char* text, const char** end) {
  bool overflow = false;
  int32_t n = parse_int32(text, end, &overflow);
  if (overflow) errno = ERANGE;
  return n;
}

// End of the longest decimal or exponent number at `text` (blanks, sign,
// digits with at most one point, an exponent with digits), or `text` when
// there is none. Keeps strtod's extra forms (hex, inf, nan) out.
static const char* decimal_number_end(const char* text) {
  const char* p = text;
  while (text_is_space(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (text_is_digit(*p)) ++p, digits = true;
  if (*p == DECIMAL_POINT) {
    ++p;
    while (text_is_digit(*p)) ++p, digits = true;
  }
  if (!digits) return text;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (text_is_digit(*q)) {
      while (text_is_digit(*q)) ++q;
      p = q;
    }
  }
  return p;
}

// Parses number text into `out`: VT_INT when it reads as a 32-bit integer
// with only blanks after it, else VT_FLOAT when it reads as a finite double
// with only blanks after it, else a null VT_INT. "" and blanks read as 0.
static void parse_number_text(const char* text, ScriptValue* out) {
  const char* end = text;
  bool overflow = false;
  int32_t n = parse_int32(text, &end, &overflow);
  if (!overflow && *skip_blanks(end) == '\0') {
    out->type = VT_INT;
    out->payload.integer = n;
    return;
  }
  errno = 0;
  const char* expected = decimal_number_end(text);
  char* stop = nullptr;
  double d = expected == text ? 0.0 : std::strtod(text, &stop);
  // Only overflow counts as a range error: an underflow reads as the tiny
  // (or zero) number it is.
  overflow = errno == ERANGE && std::isinf(d);
  if (expected == text || stop != expected || overflow || *skip_blanks(stop) != '\0') {
    out->type = VT_INT;
    out->payload.integer = 0;
    out->indicator = -1;
    return;
  }
  out->type = VT_FLOAT;
  out->payload.real = d;
}

// In place to a number: a boolean becomes VT_INT 0 or 1, text is parsed
// (" 42 " is VT_INT 42, "4.5" VT_FLOAT, "12abc" a null VT_INT), dates and
// times become their date number. Numbers (exact decimals too) and arrays
// are left alone.
void val_to_number(RunContext* ctx, ScriptValue* v) {
  switch (v->type) {
    case VT_BOOL: {
      int32_t n = v->payload.boolean != 0 ? 1 : 0;
      val_clear_payload(&v->payload);
      v->payload.integer = n;
      v->type = VT_INT;
      return;
    }
    case VT_INT:
    case VT_FLOAT:
    case VT_DECIMAL:
      return;
    case VT_TEXT:
    case VT_TEXT_REF: {
      ScriptValue result = val_blank(v->indicator, VT_INT);
      if (v->indicator < 0 || v->payload.text == nullptr) {
        result.indicator = -1;
      } else {
        parse_number_text(v->payload.text, &result);
      }
      val_replace(v, &result);
      return;
    }
    default:
      val_promote(ctx, v, VT_FLOAT);
      return;
  }
}

// In place to VT_BOOL, keeping the indicator (a null stays null and reads
// false). Text is true when it holds a non-blank character ("0" is true, ""
// and "   " are false) and its storage is released. An array takes the truth
// of its first scalar (an empty array is a null false) and is released.
int16_t val_to_bool(ScriptValue* v) {
  if (v->type == VT_ARRAY) {
    const ScriptValue* first = val_deref(v);
    ScriptValue scalar;
    val_copy(&scalar, first != nullptr ? first : val_shared_null());
    val_free(v);
    val_to_bool(&scalar);
    val_raw_copy(v, &scalar);
    return v->payload.boolean;
  }
  int64_t indicator = v->indicator;
  int16_t truth = 0;
  if (indicator >= 0) {
    const ValuePayload& p = v->payload;
    switch (v->type) {
      case VT_DATE: truth = p.date.year != 0 || p.date.month != 0 || p.date.day != 0; break;
      case VT_TIME: truth = p.time.hour != 0 || p.time.minute != 0 || p.time.second != 0; break;
      case VT_TIMESTAMP:
        truth = p.timestamp.year != 0 || p.timestamp.month != 0 || p.timestamp.day != 0 ||
                p.timestamp.hour != 0 || p.timestamp.minute != 0 || p.timestamp.second != 0 ||
                p.timestamp.fraction != 0;
        break;
      case VT_BOOL: truth = p.boolean; break;
      case VT_INT: truth = p.integer != 0; break;
      case VT_FLOAT: truth = p.real != 0.0; break;  // +0.0 and -0.0 are false, NaN is true
      case VT_DECIMAL: truth = p.text != nullptr && !val_decimal_is_zero(p.text); break;
      case VT_TEXT:
      case VT_TEXT_REF: truth = p.text != nullptr && *skip_blanks(p.text) != '\0'; break;
      default: break;
    }
  }
  if (val_owns_text(v->type)) std::free(v->payload.text);
  v->type = VT_BOOL;
  val_clear_payload(&v->payload);
  v->payload.boolean = truth;
  v->indicator = indicator;
  return truth;
}

// The date number YYYYMMDDhhmmss.fraction of a timestamp, year signed.
static double date_number(const TimestampFields* t) {
  return t->year * 1e10 + t->month * 1e8 + t->day * 1e6 + t->hour * 1e4 + t->minute * 100.0 + t->second +
         t->fraction * 1e-9;
}

static void to_float(ScriptValue* v, double d) {
  val_clear_payload(&v->payload);
  v->payload.real = d;
  v->type = VT_FLOAT;
}

static void to_int(ScriptValue* v, int32_t n) {
  val_clear_payload(&v->payload);
  v->payload.integer = n;
  v->type = VT_INT;
}

// An exact decimal to the nearest double; its text is released. A null
// stays null.
static void decimal_to_float(ScriptValue* v) {
  char* digits = v->payload.text;
  double d = digits != nullptr ? val_decimal_to_double(digits) : 0.0;
  std::free(digits);
  to_float(v, d);
}

// An integer to the exact decimal of the same number. A null stays null
// (and holds no text); a copy that cannot be made leaves a null.
static void int_to_decimal(ScriptValue* v) {
  int64_t indicator = v->indicator;
  val_decimal_set(v, indicator < 0 ? nullptr : val_decimal_from_int64(v->payload.integer));
}

static void date_to_timestamp(ScriptValue* v) {
  DateFields d = v->payload.date;
  val_clear_payload(&v->payload);
  v->payload.timestamp.year = d.year;
  v->payload.timestamp.month = d.month;
  v->payload.timestamp.day = d.day;
  v->type = VT_TIMESTAMP;
}

static void time_to_timestamp(ScriptValue* v) {
  TimeFields t = v->payload.time;
  val_clear_payload(&v->payload);
  v->payload.timestamp.hour = t.hour;
  v->payload.timestamp.minute = t.minute;
  v->payload.timestamp.second = t.second;
  v->type = VT_TIMESTAMP;
}

// One widening step toward `target`; returns 1 when a step was taken (or
// nothing could be done for a float, text or array: 1 all the same), 0 when
// the value already has the target type or both are text. Dates and times
// widen to a timestamp, and on to their date number unless the target is a
// timestamp; booleans become integers (and floats for a float target);
// integers become floats, or exact decimals for a decimal target. An exact
// decimal waits for an integer or boolean to come up to it, and otherwise
// becomes a float.
int16_t val_promote(RunContext* ctx, ScriptValue* v, uint16_t target) {
  if (v->type == target || (val_is_text_type(v->type) && val_is_text_type(target))) return 0;
  if (val_is_text_type(target)) {
    val_to_text(ctx, v);
    return 1;
  }
  switch (v->type) {
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP:
      if (v->type == VT_DATE) date_to_timestamp(v);
      if (v->type == VT_TIME) time_to_timestamp(v);
      if (target != VT_TIMESTAMP) to_float(v, date_number(&v->payload.timestamp));
      return 1;
    case VT_BOOL:
      val_to_number(ctx, v);
      if (target == VT_FLOAT) to_float(v, v->payload.integer);
      if (target == VT_DECIMAL) int_to_decimal(v);
      return 1;
    case VT_INT:
      if (target == VT_DECIMAL)
        int_to_decimal(v);
      else
        to_float(v, v->payload.integer);
      return 1;
    case VT_DECIMAL:
      if (target != VT_INT && target != VT_BOOL) decimal_to_float(v);
      return 1;
    default:
      return 1;
  }
}

// Widens two operands until they share a family: integer with float gives
// two floats, text with anything gives two texts. The loop also stops when
// a whole round changed neither type, which happens when rendering an
// operand as text fails for lack of memory (the operand turns null, keeping
// its type) or when an operand cannot widen at all (an array).
void val_unify(RunContext* ctx, ScriptValue* a, ScriptValue* b) {
  for (;;) {
    uint16_t a_type = a->type, b_type = b->type;
    if (val_promote(ctx, a, b->type) == 0) return;
    if (val_promote(ctx, b, a->type) == 0) return;
    if (a->type == a_type && b->type == b_type) return;
  }
}

// Float to VT_INT: truncated toward zero, then the low 32 bits of that
// integer (1e10 gives 1410065408). The remainder is taken on the double,
// which is exact, so magnitudes beyond 64 bits wrap the same way instead of
// overflowing a cast. NaN and infinities have no integer: false. The
// remainder is t - trunc(t / 2^32) * 2^32, fmod's value: dividing and
// multiplying by a power of two are exact, and the difference keeps only
// low bits of t's own, so it is exact too. (fmod would be the program's one
// function from the mathematics library, which start-up then loads.)
static bool float_to_int32(double d, int32_t* out) {
  if (!std::isfinite(d)) return false;
  constexpr double TWO_32 = 4294967296.0;
  double t = std::trunc(d);
  double low = t - std::trunc(t / TWO_32) * TWO_32;
  if (low < 0) low += TWO_32;
  *out = static_cast<int32_t>(static_cast<uint32_t>(low));
  return true;
}

// Whether a double truncates to a value inside the int32 range.
static bool float_in_int32_range(double d) {
  double t = std::trunc(d);
  return t >= -2147483648.0 && t <= 2147483647.0;
}

// The decimal column of the conversion matrix: booleans and integers
// exactly, floats as the shortest decimal that reads back as the same
// double, number text exactly (every digit kept). Dates, times and arrays
// have no decimal: the value is left as it is and becomes a null.
static void to_decimal(RunContext* ctx, ScriptValue* v) {
  switch (v->type) {
    case VT_BOOL:
    case VT_INT:
      val_promote(ctx, v, VT_DECIMAL);
      return;
    case VT_FLOAT:
      val_decimal_set(v, val_decimal_from_double(v->payload.real));
      return;
    case VT_TEXT:
    case VT_TEXT_REF: {
      char* digits = val_decimal_parse(v->payload.text);
      if (digits == nullptr) return;
      ScriptValue result;
      val_decimal_set(&result, digits);
      val_replace(v, &result);
      return;
    }
    default:
      return;
  }
}

// Text to a timestamp: date text, time text, optionally DECIMAL_POINT and a
// fraction read as an integer count of nanoseconds ('.5' is 5), then only
// blanks. False on any parse failure, a fraction outside 0 to 999,999,999,
// or trailing text.
static bool parse_timestamp_text(const char* text, TimestampFields* out) {
  DateFields date;
  TimeFields time;
  const char* p = text;
  val_parse_date(&date, p, &p);
  if (errno == ERANGE) return false;
  val_parse_time(&time, p, &p);
  if (errno == ERANGE) return false;
  p = skip_blanks(p);
  int32_t fraction = 0;
  if (*p == DECIMAL_POINT) {
    errno = 0;
    fraction = val_parse_int32(p + 1, &p);
    if (errno == ERANGE || fraction < 0 || fraction > 999999999) return false;
  }
  if (*skip_blanks(p) != '\0') return false;
  *out = {date.year, date.month, date.day, time.hour, time.minute, time.second, static_cast<uint32_t>(fraction)};
  return true;
}

// The text row of the conversion matrix, for date, time and timestamp
// targets: the whole text must parse, with only blanks after it, in the
// month/day/year forms or else in the ISO 8601 forms.
static void text_to_calendar(ScriptValue* v, uint16_t target) {
  const char* text = v->payload.text != nullptr ? v->payload.text : "";
  ScriptValue result = val_blank(v->indicator, target);
  const char* end = text;
  bool ok = false;
  if (target == VT_DATE) {
    val_parse_date(&result.payload.date, text, &end);
    ok = errno != ERANGE && *skip_blanks(end) == '\0';
  } else if (target == VT_TIME) {
    val_parse_time(&result.payload.time, text, &end);
    ok = errno != ERANGE && *skip_blanks(end) == '\0';
  } else {
    ok = parse_timestamp_text(text, &result.payload.timestamp);
  }
  // Text the month/day/year forms do not read may be ISO 8601, as date,
  // time and datetime-local inputs send it.
  if (!ok && target == VT_DATE) ok = val_parse_iso_date(text, &result.payload.date);
  if (!ok && target == VT_TIME) ok = val_parse_iso_time(text, &result.payload.time);
  if (!ok && target == VT_TIMESTAMP) ok = val_parse_iso_timestamp(text, &result.payload.timestamp);
  if (!ok) return;  // the type stays text: val_convert makes the null
  val_replace(v, &result);
}

// The conversion matrix for a non-null value whose type differs from the
// target. Leaves the value of another type when the entry is null.
static void convert_value(RunContext* ctx, ScriptValue* v, uint16_t target) {
  uint16_t from = v->type;
  ValuePayload& p = v->payload;
  bool text = val_is_text_type(from);
  switch (target) {
    case VT_DATE:
      if (from == VT_TIMESTAMP) {
        DateFields d = {p.timestamp.year, p.timestamp.month, p.timestamp.day};
        val_clear_payload(&p);
        p.date = d;
        v->type = VT_DATE;
      } else if (text) {
        text_to_calendar(v, VT_DATE);
      }
      return;
    case VT_TIME:
      if (from == VT_TIMESTAMP) {
        TimeFields t = {p.timestamp.hour, p.timestamp.minute, p.timestamp.second};
        val_clear_payload(&p);
        p.time = t;
        v->type = VT_TIME;
      } else if (text) {
        text_to_calendar(v, VT_TIME);
      }
      return;
    case VT_TIMESTAMP:
      if (from == VT_DATE) date_to_timestamp(v);
      else if (from == VT_TIME) time_to_timestamp(v);
      else if (text) text_to_calendar(v, VT_TIMESTAMP);
      return;
    case VT_BOOL:
      val_to_bool(v);
      return;
    case VT_INT: {
      if (from == VT_DECIMAL) {
        int32_t whole = 0;
        if (val_decimal_to_int32(p.text, &whole)) {
          std::free(p.text);
          to_int(v, whole);
        }
        return;  // beyond the int32 range: a null integer
      }
      if (from == VT_DATE) to_int(v, p.date.year * 10000 + p.date.month * 100 + p.date.day);
      else if (from == VT_TIMESTAMP) to_int(v, p.timestamp.year * 10000 + p.timestamp.month * 100 + p.timestamp.day);
      else if (from == VT_TIME) to_int(v, p.time.hour * 10000 + p.time.minute * 100 + p.time.second);
      else if (from == VT_BOOL || text) val_to_number(ctx, v);
      // Number text beyond the int32 range gives no integer rather than a
      // wrapped one; a float value keeps the low-32-bit rule.
      if (text && v->type == VT_FLOAT && !float_in_int32_range(v->payload.real)) return;
      int32_t n = 0;
      if (v->type == VT_FLOAT && float_to_int32(v->payload.real, &n)) to_int(v, n);
      return;
    }
    case VT_FLOAT:
      if (from == VT_ARRAY) return;
      if (text) val_to_number(ctx, v);
      val_promote(ctx, v, VT_FLOAT);
      return;
    case VT_DECIMAL:
      to_decimal(ctx, v);
      return;
    case VT_TEXT:
      val_to_text(ctx, v);
      return;
    default:
      return;
  }
}

// In place to exactly `target`, by the conversion matrix; a VT_TEXT_REF
// target means owned text. Nothing happens when the value already has the
// target type. Any entry that gives no value (text that does not parse, a
// date from a number, a null source) leaves a null of the target type with
// a zeroed payload. A VT_ARRAY target (never asked for) gives an empty
// array, since an array is never null.
void val_convert(RunContext* ctx, ScriptValue* v, uint16_t target) {
  if (target == VT_TEXT_REF) target = VT_TEXT;
  if (v->type == target) return;
  if (v->indicator >= 0) convert_value(ctx, v, target);
  if (v->type == target && v->indicator >= 0) return;
  if (v->type == target && !val_is_text_type(target)) {
    // A null that reached the target type: only its payload needs zeroing.
    val_clear_payload(&v->payload);
    return;
  }
  val_free(v);
  if (target == VT_ARRAY) {
    val_new_array(v, 0, 0);
    return;
  }
  val_clear_payload(&v->payload);
  v->type = target;
  v->indicator = -1;
}

}  // namespace quib
