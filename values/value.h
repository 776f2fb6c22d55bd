// The typed value record and its operations: creation, copies, release and
// arrays, and every conversion between types with the rendering as text.
//
// ScriptValue is a plain, trivially copyable record. Its payload members for
// dates, times, timestamps, booleans, integers and floats have the layout of
// the ODBC client buffer types, and `indicator` has the width of the driver's
// length/indicator word (SQLLEN, 8 bytes on 64-bit unixODBC), so the database
// layer binds a value's payload and indicator in place.
//
// Null: `indicator` < 0. The null value is a VT_BOOL with indicator -1.
// Ownership: VT_TEXT owns its text, VT_DECIMAL owns its canonical digit text
// (values/decimal.h; a null VT_DECIMAL holds none), VT_ARRAY owns its element
// block; nothing else owns storage. val_raw_copy moves ownership, val_copy deep-copies.
// No operation here reports an error: memory exhaustion or a failed
// conversion leaves a null (of the target type where there is one).
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quib {

struct RunContext;

constexpr uint16_t VT_DATE = 1;
constexpr uint16_t VT_TIME = 2;
constexpr uint16_t VT_TIMESTAMP = 3;
constexpr uint16_t VT_BOOL = 4;
constexpr uint16_t VT_ARRAY = 5;
constexpr uint16_t VT_DECIMAL = 6;        // exact decimal number, owns its digits
constexpr uint16_t VT_INT = 0x2040;
constexpr uint16_t VT_FLOAT = 0x4080;
constexpr uint16_t VT_TEXT_REF = 0x6100;  // borrowed text
constexpr uint16_t VT_TEXT = 0x6200;      // owned text
constexpr uint16_t VT_TEXT_BITS = 0x0300;

constexpr bool val_is_text_type(uint16_t type) { return (type & VT_TEXT_BITS) != 0; }
static_assert(!val_is_text_type(VT_DECIMAL), "an exact number is not text");
// The types whose payload.text is heap storage the value owns.
constexpr bool val_owns_text(uint16_t type) { return type == VT_TEXT || type == VT_DECIMAL; }

struct DateFields {       // DATE_STRUCT
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct TimeFields {       // TIME_STRUCT
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct TimestampFields {  // TIMESTAMP_STRUCT
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;      // nanoseconds, 0 to 999,999,999
};

struct ScriptValue;

union ValuePayload {
  DateFields date;
  TimeFields time;
  TimestampFields timestamp;
  int16_t boolean;
  ScriptValue* elements;  // VT_ARRAY: `indicator` elements; null when 0
  int32_t integer;
  double real;
  char* text;             // VT_TEXT and VT_DECIMAL (owned), VT_TEXT_REF (borrowed)
};

struct ScriptValue {
  int64_t indicator;  // < 0 null; array: element count; ODBC length when bound
  uint16_t type;
  uint16_t flags;     // VF_* marks; lives in what was padding, so the layout stays
  ValuePayload payload;
};

// The value is text made to be written as it is: html(), url(), json() and
// raw() set it; auto-escaping writes such a text unchanged. It only counts on
// a text that is not null, and a record that is set null or reused loses it.
// The kind bits beside it say where the text is already safe, for the
// context-aware mode: VF_TEXT element text, VF_HTML element text and
// attribute values, VF_URL a part of a URL, VF_JSON script code, VF_RAW
// everywhere by the author's word. Each escaping function sets every place
// its text suits (url() text is also HTML-safe, raw() text all of them), so
// texts joined from parts keep the places all the parts share.
constexpr uint16_t VF_MARKED = 1;
constexpr uint16_t VF_HTML = 2;
constexpr uint16_t VF_URL = 4;
constexpr uint16_t VF_JSON = 8;
constexpr uint16_t VF_RAW = 16;
constexpr uint16_t VF_TEXT = 32;
constexpr uint16_t VF_KINDS = VF_HTML | VF_URL | VF_JSON | VF_RAW | VF_TEXT;
// The kinds each function's text carries.
constexpr uint16_t VF_OF_HTML = VF_HTML | VF_TEXT;
constexpr uint16_t VF_OF_URL = VF_URL | VF_HTML | VF_TEXT;
constexpr uint16_t VF_OF_JSON = VF_JSON | VF_TEXT;
constexpr uint16_t VF_OF_RAW = VF_KINDS;
inline bool val_is_marked(const ScriptValue* v) {
  return (v->flags & VF_MARKED) != 0 && val_is_text_type(v->type) && v->indicator >= 0;
}

static_assert(std::is_trivially_copyable_v<ScriptValue>);
static_assert(std::is_standard_layout_v<ScriptValue>);
static_assert(sizeof(ValuePayload) == 16);
static_assert(sizeof(ScriptValue) == 32);
static_assert(offsetof(ScriptValue, indicator) == 0);
static_assert(offsetof(ScriptValue, payload) == 16);

inline bool val_is_null(const ScriptValue* v) { return v->indicator < 0; }
// Zeroes every byte of a payload. Never `payload = {}`: that initializes
// only the union's first member (6 of 16 bytes), and a compiler may leave
// the rest as it was, so a stale text pointer would be freed later.
inline void val_clear_payload(ValuePayload* p) { memset(p, 0, sizeof *p); }
// A record of `type` with every payload byte zero (an initializer list
// zeroes only the union's first member; clang leaves the rest as it was).
inline ScriptValue val_blank(int64_t indicator, uint16_t type) {
  ScriptValue v;
  memset(&v, 0, sizeof v);
  v.indicator = indicator;
  v.type = type;
  return v;
}

// --- record and arrays ---------------------------------------------------
const ScriptValue* val_shared_null();
// Makes `v` the null value (a VT_BOOL null) without releasing anything.
inline void val_set_null(ScriptValue* v) {
  assert(v != val_shared_null() && "the shared null is never written");
  v->type = VT_BOOL;
  v->flags = 0;
  val_clear_payload(&v->payload);
  v->indicator = -1;
}
// The storage-holding cases of val_free and val_copy, out of line.
void val_free_owned(ScriptValue* v);
ScriptValue* val_copy_owned(ScriptValue* dest, const ScriptValue* src);
// A value holds storage only as owned text, an exact number or an array.
inline bool val_holds_storage(uint16_t type) { return val_owns_text(type) || type == VT_ARRAY; }
// Releases what the value owns and leaves the null value. Scalars that own
// nothing are reset inline, the common case of every expression's operands.
inline void val_free(ScriptValue* v) {
  assert(v != val_shared_null() && "the shared null is never written");
  if (val_holds_storage(v->type)) {
    val_free_owned(v);
    return;
  }
  v->type = VT_BOOL;
  v->flags = 0;
  val_clear_payload(&v->payload);
  v->indicator = -1;
}
ScriptValue* val_raw_copy(ScriptValue* dest, const ScriptValue* src);
void val_replace(ScriptValue* dest, ScriptValue* src);
// A deep copy; a scalar that owns nothing is a bit copy, done inline.
inline ScriptValue* val_copy(ScriptValue* dest, const ScriptValue* src) {
  if (dest == src) return dest;
  if (val_holds_storage(src->type)) return val_copy_owned(dest, src);
  memcpy(dest, src, sizeof(ScriptValue));
  return dest;
}
void val_deepen(ScriptValue* v);
// Makes `v` an array of `count` elements, each a null of `element_type` (or
// zero-filled when element_type is 0). The old content is not released.
void val_new_array(ScriptValue* v, int64_t count, uint16_t element_type);
// Appends `element` (ownership always passes) to `array`, making a scalar the
// first element of a new array first.
void val_append(ScriptValue* array, ScriptValue* element);
void val_split_chars(RunContext* ctx, ScriptValue* v);
void val_join(RunContext* ctx, ScriptValue* v);
// The scalar reached by taking first elements; the shared null for an empty
// array; null for a null argument. Never write through the shared null.
// A scalar is its own answer, inline; arrays take the walk out of line.
const ScriptValue* val_deref_array(const ScriptValue* v);
inline const ScriptValue* val_deref(const ScriptValue* v) {
  if (v != nullptr && v->type != VT_ARRAY) return v;
  return val_deref_array(v);
}
void val_clear(ScriptValue* v);
void val_assign(RunContext* ctx, ScriptValue* dest, const ScriptValue* src);

// --- conversions and value text -----------------------------------------
constexpr size_t RENDER_BUF_SIZE = 257;
// The value as text, written into `buf` (at least RENDER_BUF_SIZE bytes) or
// held elsewhere (owned text, "True"/"False"). The value is unchanged.
const char* val_render(const ScriptValue* v, char* buf);
// The text of an integer as val_render writes it, in `buf` (at least 13
// bytes, NUL included); returns its length.
size_t val_render_int(int32_t value, char* buf);
// In place: a non-text, non-null value becomes owned VT_TEXT (VT_TEXT_REF
// becomes an owned copy). Returns the new text, or null when nothing was done.
char* val_to_text(RunContext* ctx, ScriptValue* v);
void val_to_number(RunContext* ctx, ScriptValue* v);
int16_t val_to_bool(ScriptValue* v);
int16_t val_promote(RunContext* ctx, ScriptValue* v, uint16_t target);
void val_convert(RunContext* ctx, ScriptValue* v, uint16_t target);
void val_unify(RunContext* ctx, ScriptValue* a, ScriptValue* b);

// Parses a base-10 signed 32-bit integer as strtol would (leading white
// space, one sign); sets errno to ERANGE beyond the int32 range. `end`
// receives the position after the digits (the start when there were none).
int32_t val_parse_int32(const char* text, const char** end);

}  // namespace quib
