// The string functions: length, trim, ltrim, rtrim, find, replaceall, split,
// join, lpad, rpad and substring. All count UTF-8 characters (an invalid
// byte is one character) and never cut a valid one; positions are 0-based
// as in substr. The older keywords substr, replace, upper and lower keep
// their byte-wise behaviour; these are new names beside them.
#include <cstdlib>
#include <cstring>

#include "base/ctype.h"
#include "base/run.h"
#include "base/utf8.h"
#include "expr/lib_text.h"
#include "values/value.h"

namespace quib {

const char* lib_arg_text(RunContext* ctx, ScriptValue* arg) {
  if (val_is_null(arg)) return nullptr;
  val_to_text(ctx, arg);
  if (val_is_null(arg) || !val_is_text_type(arg->type) || arg->payload.text == nullptr) return nullptr;
  return arg->payload.text;
}

void lib_set_text(ScriptValue* result, const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    val_set_null(result);
    return;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  result->payload = {};
  result->payload.text = copy;
  result->type = VT_TEXT;
  result->indicator = 0;
}

namespace {

void set_int(ScriptValue* result, int64_t n) {
  result->payload = {};
  result->type = VT_INT;
  result->indicator = 0;
  // Texts longer than 2^31 characters cannot reach a value: the recorder and
  // the line buffer keep sizes in 32 bits.
  result->payload.integer = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// An integer argument: false when it is missing, null or no number.
bool int_arg(RunContext* ctx, ScriptValue* args, int count, int index, int32_t* out) {
  if (index >= count) return false;
  val_convert(ctx, &args[index], VT_INT);
  if (val_is_null(&args[index]) || args[index].type != VT_INT) return false;
  *out = args[index].payload.integer;
  return true;
}

// Trims the system's white space (blank, tab, LF, VT, FF, CR): `ends` 1 the
// start, 2 the end, 3 both.
void trim(RunContext* ctx, ScriptValue* args, ScriptValue* result, int ends) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  if (ends & 1)
    while (begin < end && text_is_space(*begin)) ++begin;
  if (ends & 2)
    while (end > begin && text_is_space(end[-1])) --end;
  lib_set_text(result, std::string(begin, end));
}

// The first occurrence of `needle` (m bytes) in text[from, n) that starts on
// a character boundary, or -1. `from` is a boundary. memmem finds the
// candidates; a hit inside a character (possible only when the needle starts
// with a continuation byte) is stepped over, and the boundary walk always
// moves forward, so the search stays linear in the text plus the hits.
ptrdiff_t find_boundary(const char* text, size_t n, size_t from, const char* needle, size_t m) {
  const char* end = text + n;
  const char* walk = text + from;
  const char* search = walk;
  int32_t cp;
  while (static_cast<size_t>(end - search) >= m) {
    const void* hit = memmem(search, static_cast<size_t>(end - search), needle, m);
    if (hit == nullptr) return -1;
    const char* h = static_cast<const char*>(hit);
    while (walk < h) walk += utf8_decode(walk, end, &cp);
    if (walk == h) return h - text;
    search = h + 1;
  }
  return -1;
}

// One pad character sequence: `fill` repeated and cut at a character so that
// exactly `chars` characters result.
std::string fill_run(const char* fill, size_t fill_bytes, size_t fill_chars, size_t chars) {
  std::string out;
  if (fill_chars == 0) return out;
  for (size_t whole = chars / fill_chars; whole > 0; --whole) out.append(fill, fill_bytes);
  out.append(fill, utf8_offset(fill, fill_bytes, chars % fill_chars));
  return out;
}

// lpad/rpad: the text widened to `width` characters with `fill` (default one
// blank) before it (left) or after it. A text already that wide, a null or
// negative width and an empty fill leave the text unchanged.
void pad(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result, bool left, const char* name) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  std::string value(text);
  int32_t width = 0;
  if (int_arg(ctx, args, count, 1, &width) && width > LIB_PAD_MAX) {
    run_log("%s: width %ld is more than %ld characters, the result is null\n", name,
            static_cast<long>(width), static_cast<long>(LIB_PAD_MAX));
    return;
  }
  const char* fill = " ";
  if (count > 2) {
    fill = lib_arg_text(ctx, &args[2]);
    if (fill == nullptr) fill = "";
  }
  size_t have = utf8_count(value.data(), value.size());
  size_t fill_bytes = std::strlen(fill);
  if (width > 0 && have < static_cast<size_t>(width)) {
    std::string run = fill_run(fill, fill_bytes, utf8_count(fill, fill_bytes), static_cast<size_t>(width) - have);
    value = left ? run + value : value + run;
  }
  lib_set_text(result, value);
}

// Appends each element's text to `out` with `sep` between them; nested
// arrays are walked in order, a null element is the empty text.
void join_into(const ScriptValue* v, const std::string& sep, std::string* out, bool* first) {
  if (v->type == VT_ARRAY) {
    for (int64_t i = 0; i < v->indicator && v->payload.elements != nullptr; ++i)
      join_into(&v->payload.elements[i], sep, out, first);
    return;
  }
  if (!*first) out->append(sep);
  *first = false;
  char buf[RENDER_BUF_SIZE];
  if (!val_is_null(v)) out->append(val_render(v, buf));
}

void append_text(ScriptValue* array, const char* text, size_t length) {
  ScriptValue element;
  val_set_null(&element);
  lib_set_text(&element, std::string(text, length));
  val_append(array, &element);
}

}  // namespace

// length(s): the number of characters. length("Čapek") is 5.
void lib_length(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  set_int(result, static_cast<int64_t>(utf8_count(text, std::strlen(text))));
}

void lib_trim(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) { trim(ctx, args, result, 3); }
void lib_ltrim(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) { trim(ctx, args, result, 1); }
void lib_rtrim(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) { trim(ctx, args, result, 2); }

// find(s, sub[, start]): the position of the first sub at or after character
// `start` (a null or negative start is 0), or null when there is none. The
// empty sub is found at the start when it lies within the text.
void lib_find(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  const char* sub = lib_arg_text(ctx, &args[1]);
  if (text == nullptr || sub == nullptr) return;
  size_t n = std::strlen(text);
  int32_t start = 0;
  if (!int_arg(ctx, args, count, 2, &start) || start < 0) start = 0;
  size_t from = utf8_offset(text, n, static_cast<size_t>(start));
  if (from == n && utf8_count(text, n) < static_cast<size_t>(start)) return;  // past the end
  ptrdiff_t hit = find_boundary(text, n, from, sub, std::strlen(sub));
  if (hit < 0) return;
  set_int(result, static_cast<int64_t>(utf8_count(text, static_cast<size_t>(hit))));
}

// replaceall(s, from, to): every occurrence of from, left to right and not
// overlapping, replaced by to (a null to removes them). An empty or null
// from changes nothing.
void lib_replaceall(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  const char* from = lib_arg_text(ctx, &args[1]);
  const char* to = lib_arg_text(ctx, &args[2]);
  if (to == nullptr) to = "";
  size_t n = std::strlen(text);
  size_t m = from ? std::strlen(from) : 0;
  std::string out;
  size_t at = 0;
  while (m > 0) {
    ptrdiff_t hit = find_boundary(text, n, at, from, m);
    if (hit < 0) break;
    out.append(text + at, static_cast<size_t>(hit) - at);
    out.append(to);
    at = static_cast<size_t>(hit) + m;
  }
  out.append(text + at, n - at);
  lib_set_text(result, out);
}

// split(s, sep): an array of the texts between the separators. An empty or
// null sep splits into characters; the empty text gives an empty array.
void lib_split(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  const char* sep = lib_arg_text(ctx, &args[1]);
  size_t n = std::strlen(text);
  size_t m = sep ? std::strlen(sep) : 0;
  val_new_array(result, 0, 0);
  if (n == 0) return;
  size_t at = 0;
  int32_t cp;
  if (m == 0) {
    while (at < n) {
      int len = utf8_decode(text + at, text + n, &cp);
      append_text(result, text + at, static_cast<size_t>(len));
      at += static_cast<size_t>(len);
    }
    return;
  }
  for (;;) {
    ptrdiff_t hit = find_boundary(text, n, at, sep, m);
    size_t stop = hit < 0 ? n : static_cast<size_t>(hit);
    append_text(result, text + at, stop - at);
    if (hit < 0) return;
    at = stop + m;
  }
}

// join(a, sep): the texts of the array's elements with sep between them (a
// null sep is the empty text); a scalar gives its own text, null gives null.
void lib_join(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  if (args[0].type != VT_ARRAY && val_is_null(&args[0])) return;
  std::string sep;
  if (count > 1) {
    const char* s = lib_arg_text(ctx, &args[1]);
    if (s != nullptr) sep = s;
  }
  // The separator takes part in the marking like any element.
  ScriptValue parts;
  val_new_array(&parts, 2, 0);
  if (parts.type != VT_ARRAY) return;
  parts.payload.elements[0] = args[0];
  val_set_null(&args[0]);
  if (!sep.empty()) lib_set_text(&parts.payload.elements[1], sep);  // an empty one stays neutral
  if (count > 1 && val_is_marked(&args[1])) parts.payload.elements[1].flags |= VF_MARKED;
  bool marked = lib_prepare_join(ctx, &parts);
  const char* joint = parts.payload.elements[1].payload.text;
  std::string out;
  bool first = true;
  join_into(&parts.payload.elements[0], joint ? joint : "", &out, &first);
  val_free(&parts);
  lib_set_text(result, out);
  if (marked && !val_is_null(result)) result->flags |= VF_MARKED;
}

void lib_lpad(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  pad(ctx, args, count, result, true, "lpad");
}
void lib_rpad(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  pad(ctx, args, count, result, false, "rpad");
}

// substring(s, start[, count]): `count` characters from character `start`,
// with substr's rules for the numbers: a missing, null or negative start is
// 0, a missing, null or negative count takes the rest, a start past the end
// gives the empty text.
void lib_substring(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  int32_t start = 0, length = -1;
  if (!int_arg(ctx, args, count, 1, &start) || start < 0) start = 0;
  if (!int_arg(ctx, args, count, 2, &length)) length = -1;
  size_t from = utf8_offset(text, n, static_cast<size_t>(start));
  size_t to = length < 0 ? n : from + utf8_offset(text + from, n - from, static_cast<size_t>(length));
  lib_set_text(result, std::string(text + from, to - from));
}

}  // namespace quib
