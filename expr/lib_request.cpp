// Request built-ins: cookie() reads one cookie of the request's Cookie
// header, set_cookie() builds the value of a Set-Cookie header, exists()
// asks whether a name is a variable without the "Undefined Name" report.
//
// Cookie text comes from a stranger: values are percent-decoded but a %00
// stays as written (a NUL would cut the text), and set_cookie percent-encodes
// every byte that may not stand in a cookie value, so neither a value nor an
// attribute can end the header line or add an attribute of its own.
#include "expr/lib_request.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/run.h"
#include "base/strings.h"
#include "text/symbols.h"
#include "values/datetime.h"
#include "values/value.h"

namespace quib {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a broken escape, and %00, stay as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

constexpr const char* HOST_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

bool is_cookie_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_cookie_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_cookie_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The raw value of the first pair named `name` in a Cookie header
// ("a=1; b=\"two\""), quotes removed; false when there is none.
bool find_cookie(std::string_view header, std::string_view name, std::string_view* value) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
    std::string_view v = trim(pair.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    *value = v;
    return true;  // the first of repeated names wins
  }
  return false;
}

// A token as cookie names and attribute names must be: visible ASCII other
// than the separators.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// A cookie value with every byte outside the cookie octets (and % itself)
// written as %XX, so that cookie() gives back the same text.
std::string percent_encode(std::string_view s, const char* also_allowed) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u > 0x20 && u < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%';
    if (!plain && c != '\0' && std::strchr(also_allowed, c) != nullptr) plain = true;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

// The text of an argument (owned or borrowed), or null when it has none.
const char* text_of(RunContext* ctx, ScriptValue* v) {
  if (val_is_null(v)) return nullptr;
  if (!val_is_text_type(v->type)) val_to_text(ctx, v);
  return val_is_text_type(v->type) && v->payload.text != nullptr ? v->payload.text : nullptr;
}

bool equal_ignoring_case(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

void set_text(ScriptValue* result, const std::string& text) {
  char* copy = text_dup(text.c_str());
  if (copy == nullptr) return;
  result->type = VT_TEXT;
  result->indicator = 0;
  result->payload.text = copy;
}

// One attribute pair of set_cookie appended to `out`; false when the name is
// unknown or the value cannot be written safely.
bool add_attribute(RunContext* ctx, std::string* out, ScriptValue* name_arg, ScriptValue* value_arg) {
  const char* name_text = text_of(ctx, name_arg);
  if (name_text == nullptr) return false;
  std::string_view name = name_text;
  static constexpr const char* FLAGS[] = {"Secure", "HttpOnly", "Partitioned"};
  for (const char* flag : FLAGS) {
    if (!equal_ignoring_case(name, flag)) continue;
    if (val_to_bool(value_arg) != 0) *out += std::string("; ") + flag;  // false or null: left out
    return true;
  }
  if (val_is_null(value_arg)) return true;  // a null value leaves the attribute out
  if (equal_ignoring_case(name, "Max-Age")) {
    val_convert(ctx, value_arg, VT_INT);
    if (val_is_null(value_arg)) return false;
    *out += "; Max-Age=" + std::to_string(value_arg->payload.integer);
    return true;
  }
  if (equal_ignoring_case(name, "Expires")) {
    // A timestamp (or date) is written in the header's date form, read as
    // the UTC clock time it holds. A time has no day to expire on, and
    // converts to the zero date: refused, like the year 0.
    if (val_deref(value_arg)->type == VT_TIME) return false;
    val_convert(ctx, value_arg, VT_TIMESTAMP);
    if (val_is_null(value_arg) || value_arg->payload.timestamp.year < 1) return false;
    char* when = val_format_date(value_arg, "%a, %d %b %Y %H:%M:%S GMT");
    if (when == nullptr) return false;
    *out += std::string("; Expires=") + when;
    std::free(when);
    return true;
  }
  const char* value = text_of(ctx, value_arg);
  if (value == nullptr) return false;
  if (equal_ignoring_case(name, "Path")) {
    *out += "; Path=" + percent_encode(value, "\",\\%");
    return true;
  }
  if (equal_ignoring_case(name, "Domain")) {
    if (*value == '\0' || std::strspn(value, HOST_CHARS) != std::strlen(value)) return false;  // a host name only
    *out += std::string("; Domain=") + value;
    return true;
  }
  if (equal_ignoring_case(name, "SameSite")) {
    static constexpr const char* MODES[] = {"Strict", "Lax", "None"};
    for (const char* mode : MODES) {
      if (!equal_ignoring_case(value, mode)) continue;
      *out += std::string("; SameSite=") + mode;
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

void lib_cookie(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* name = text_of(ctx, &args[0]);
  const ScriptValue* header = env_lookup(ctx, "HTTP_COOKIE");
  if (name == nullptr || header == nullptr || header->payload.text == nullptr) return;
  std::string_view raw;
  if (!find_cookie(header->payload.text, name, &raw)) return;
  set_text(result, percent_decode(raw));
}

void lib_set_cookie(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  const char* name = text_of(ctx, &args[0]);
  if (name == nullptr || !is_token(name) || count % 2 != 0) return;
  const char* value = count > 1 ? text_of(ctx, &args[1]) : "";
  std::string out = std::string(name) + "=" + percent_encode(value != nullptr ? value : "", "");
  for (int i = 2; i + 1 < count; i += 2)
    if (!add_attribute(ctx, &out, &args[i], &args[i + 1])) return;
  set_text(result, out);
}

void lib_exists(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  result->type = VT_BOOL;
  result->indicator = 0;
  result->payload.boolean = 0;
  const char* name = text_of(ctx, &args[0]);
  if (name == nullptr || std::strlen(name) >= SCRATCH_SIZE) return;
  bool found = ctx->request_vars != nullptr && sym_find(ctx->request_vars, name) != nullptr;
  for (const ScopeFrame* f = ctx->scope; !found && f != nullptr; f = f->parent)
    found = f->variables != nullptr && sym_find(f->variables, name) != nullptr;
  result->payload.boolean = found ? 1 : 0;
}

}  // namespace quib
