// The escaping functions: html(x), url(x), json(x), shellquote(x) and the
// raw form raw(x). All but shellquote return text marked VF_MARKED (with the
// kind of escaping), so that auto-escaping writes it unchanged. Threat: every argument may come from a request; the
// output of each must stay inside its context whatever the input holds
// (quotes, angle brackets, line separators, invalid UTF-8).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "base/separators.h"
#include "base/utf8.h"
#include "expr/lib_text.h"
#include "values/value.h"

namespace quib {

namespace {

// Deeper arrays than this are written as null: the recursion stays bounded
// whatever a script builds.
constexpr int JSON_MAX_DEPTH = 64;

void mark(ScriptValue* result, uint16_t kind) {
  if (!val_is_null(result) && val_is_text_type(result->type)) result->flags = VF_MARKED | kind;
}

const char HEX[] = "0123456789ABCDEF";

// A JSON string: quotes, backslash and control characters escaped as JSON
// requires, and < > & ' U+2028 U+2029 as \u escapes too, so the text is
// safe inside a <script> body and an HTML attribute. An invalid byte
// becomes U+FFFD: JSON text is UTF-8.
void json_chars(std::string* out, const char* text) {
  const char* end = text + std::strlen(text);
  int32_t cp;
  for (const char* p = text; p < end;) {
    int len = utf8_decode(p, end, &cp);
    switch (cp) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '<': out->append("\\u003c"); break;
      case '>': out->append("\\u003e"); break;
      case '&': out->append("\\u0026"); break;
      case '\'': out->append("\\u0027"); break;
      case 0x2028: out->append("\\u2028"); break;
      case 0x2029: out->append("\\u2029"); break;
      case UTF8_INVALID: out->append("\\ufffd"); break;
      default:
        if (cp < 0x20) {
          const char esc[] = {'\\', 'u', '0', '0', HEX[cp >> 4], HEX[cp & 15]};
          out->append(esc, sizeof esc);
        } else {
          out->append(p, static_cast<size_t>(len));
        }
        break;
    }
    p += len;
  }
}

void json_string(std::string* out, const char* text) {
  out->push_back('"');
  json_chars(out, text);
  out->push_back('"');
}

void json_value(RunContext* ctx, const ScriptValue* v, std::string* out, int depth) {
  if (v->type == VT_ARRAY) {
    if (depth >= JSON_MAX_DEPTH) {
      run_log("json: arrays nested deeper than %d levels are written as null\n", JSON_MAX_DEPTH);
      out->append("null");
      return;
    }
    out->push_back('[');
    for (int64_t i = 0; i < v->indicator && v->payload.elements != nullptr; ++i) {
      if (i > 0) out->push_back(',');
      json_value(ctx, &v->payload.elements[i], out, depth + 1);
    }
    out->push_back(']');
    return;
  }
  if (val_is_null(v)) {
    out->append("null");
    return;
  }
  char buf[64];
  switch (v->type) {
    case VT_BOOL:
      out->append(v->payload.boolean ? "true" : "false");
      return;
    case VT_INT: {
      auto r = std::to_chars(buf, buf + sizeof buf, v->payload.integer);
      out->append(buf, r.ptr);
      return;
    }
    case VT_FLOAT: {
      if (!std::isfinite(v->payload.real)) {
        out->append("null");  // JSON has no infinities and no NaN
        return;
      }
      // The shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, v->payload.real);
      out->append(buf, r.ptr);
      return;
    }
    case VT_DECIMAL:  // an exact number: every digit of its canonical text, which is JSON number text
      out->append(v->payload.text != nullptr ? v->payload.text : "null");
      return;
    case VT_DATE:
      std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02u\"", v->payload.date.year, v->payload.date.month,
                    v->payload.date.day);
      out->append(buf);
      return;
    case VT_TIME:
      std::snprintf(buf, sizeof buf, "\"%02u:%02u:%02u\"", v->payload.time.hour, v->payload.time.minute,
                    v->payload.time.second);
      out->append(buf);
      return;
    case VT_TIMESTAMP: {
      const TimestampFields& t = v->payload.timestamp;
      int n = std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                            t.minute, t.second);
      if (t.fraction != 0 && n > 0)
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%09lu", static_cast<unsigned long>(t.fraction));
      out->append(buf);
      out->push_back('"');
      return;
    }
    default: {  // texts, and any other kind as the text the page would show
      char render[RENDER_BUF_SIZE];
      json_string(out, val_render(v, render));
      return;
    }
  }
}

}  // namespace

void lib_append_json(RunContext* ctx, const ScriptValue* v, std::string* out) { json_value(ctx, v, out, 0); }
void lib_append_json_chars(std::string* out, const char* text) { json_chars(out, text); }

void lib_append_html(std::string* out, const char* text, size_t length) {
  const char* end = text + length;
  int32_t cp;
  const char* run = text;  // start of the bytes copied unchanged
  for (const char* p = text; p < end;) {
    const char* entity = nullptr;
    int len = 1;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default:
        if (static_cast<unsigned char>(*p) >= 0x80) {
          len = utf8_decode(p, end, &cp);
          if (cp == UTF8_INVALID) entity = "\xEF\xBF\xBD";  // U+FFFD for an invalid byte
        }
        break;
    }
    if (entity) {
      out->append(run, p);
      out->append(entity);
      run = p + len;
    }
    p += len;
  }
  out->append(run, end);
}

namespace {

// Counts the text parts of a value (arrays walked) and the marked ones, and
// narrows `kinds` to the kinds every marked part shares.
void count_marks(const ScriptValue* v, int64_t* texts, int64_t* marked, uint16_t* kinds, int depth) {
  if (v->type == VT_ARRAY) {
    if (depth >= JSON_MAX_DEPTH) return;
    for (int64_t i = 0; i < v->indicator && v->payload.elements != nullptr; ++i)
      count_marks(&v->payload.elements[i], texts, marked, kinds, depth + 1);
    return;
  }
  if (val_is_null(v) || !val_is_text_type(v->type)) return;
  ++*texts;
  if (val_is_marked(v)) {
    ++*marked;
    *kinds &= v->flags;
  }
}

// HTML-escapes every unmarked text part in place and marks it.
void escape_unmarked(ScriptValue* v, int depth) {
  if (v->type == VT_ARRAY) {
    if (depth >= JSON_MAX_DEPTH) return;
    for (int64_t i = 0; i < v->indicator && v->payload.elements != nullptr; ++i)
      escape_unmarked(&v->payload.elements[i], depth + 1);
    return;
  }
  if (val_is_null(v) || !val_is_text_type(v->type) || val_is_marked(v) || v->payload.text == nullptr) return;
  std::string out;
  lib_append_html(&out, v->payload.text, std::strlen(v->payload.text));
  val_free(v);
  lib_set_text(v, out);
  mark(v, VF_OF_HTML);
}

}  // namespace

uint16_t lib_prepare_join(RunContext* ctx, ScriptValue* v) {
  int64_t texts = 0, marked = 0;
  uint16_t kinds = VF_KINDS;
  count_marks(v, &texts, &marked, &kinds, 0);
  if (marked == 0) return 0;
  if (marked == texts) return static_cast<uint16_t>(VF_MARKED | (kinds & VF_KINDS));
  if (ctx->autoescape == AUTOESCAPE_OFF) return 0;
  escape_unmarked(v, 0);
  return static_cast<uint16_t>(VF_MARKED | (kinds & VF_OF_HTML));  // the escaped parts are HTML text
}

// html(x): x as text with & < > " ' written as entities, safe in element
// text and in quoted attribute values. Null gives null.
void lib_html(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  std::string out;
  lib_append_html(&out, text, std::strlen(text));
  lib_set_text(result, out);
  mark(result, VF_OF_HTML);
}

// url(x): x's UTF-8 bytes percent-encoded for a query component or a path
// segment; only the unreserved A-Z a-z 0-9 - . _ ~ stay. A blank is %20.
void lib_url(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  std::string out;
  for (const char* p = text; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      const char esc[] = {'%', HEX[c >> 4], HEX[c & 15]};
      out.append(esc, sizeof esc);
    }
  }
  lib_set_text(result, out);
  mark(result, VF_OF_URL);
}

// json(x): x as JSON text: null, true/false, numbers (floats with the
// fewest digits that read back exactly, exact decimals with all their
// digits; infinities and NaN as null), texts
// as strings, dates as "yyyy-mm-dd", times as "hh:mm:ss", timestamps as
// "yyyy-mm-ddThh:mm:ss[.fffffffff]", arrays as arrays. Never null itself.
void lib_json(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  std::string out;
  json_value(ctx, &args[0], &out, 0);
  lib_set_text(result, out);
  mark(result, VF_OF_JSON);
}

// shellquote(x): x as one word for the command interpreter: in single
// quotes, each ' written as '\''. The empty text gives ''. Null gives null.
void lib_shellquote(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  std::string out = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') out.append("'\\''");
    else out.push_back(*p);
  }
  out.push_back('\'');
  lib_set_text(result, out);  // no mark: this text is for a command line, not a page
}

// raw(x): x as text, marked so that auto-escaping writes it unchanged.
void lib_raw(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  if (lib_arg_text(ctx, &args[0]) == nullptr) return;
  *result = args[0];  // the text moves: the argument is left null
  val_set_null(&args[0]);
  mark(result, VF_OF_RAW);
}

}  // namespace quib
