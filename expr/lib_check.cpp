// Form field checks (see lib_check.h). Numbers are read by an explicit
// grammar before any conversion, so "1e9", "0x10", " 5x" or "inf" never
// pass as numbers.
#include "expr/lib_check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/run.h"
#include "expr/lib_args.h"
#include "values/decimal.h"
#include "values/value.h"

namespace quib {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without leading and trailing blanks.
std::string_view trimmed(const char* text) {
  std::string_view s = text ? text : "";
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? digits
bool integer_shape(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}

// [+-]? (digits (. digits?)? | . digits)
bool decimal_shape(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t digits = 0, points = 0;
  for (char c : s) {
    if (digit(c))
      ++digits;
    else if (c == '.' && ++points == 1)
      continue;
    else
      return false;
  }
  return digits > 0;
}

std::string number_text(double d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// "Must be from 1 to 9." / "Must be at least 1." / "Must be at most 9."
template <typename T, typename F>
std::string range_message(const T* min, const T* max, F text) {
  if (min && max) return "Must be from " + text(*min) + " to " + text(*max) + ".";
  if (min) return "Must be at least " + text(*min) + ".";
  return "Must be at most " + text(*max) + ".";
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // continuation bytes do not start a character
  return n;
}

bool atext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(static_cast<char>(c)) || c >= 0x80 ||
         strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool label_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(static_cast<char>(c)) || c == '-' || c >= 0x80;
}

// local@domain: a dot-atom local part of at most 64 bytes (no leading,
// trailing or doubled dot), a domain of at least two labels, each 1 to 63
// bytes of letters, digits and hyphens (not at either end), at most 254 in
// all. Quoted local parts and address literals are not taken: forms want
// the addresses people type.
bool email_shape(std::string_view s) {
  if (s.size() > 254) return false;
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at > 64) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local)
    if (c != '.' && !atext(static_cast<unsigned char>(c))) return false;
  size_t labels = 0;
  while (true) {
    size_t dot = domain.find('.');
    std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!label_char(static_cast<unsigned char>(c))) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return labels >= 2;
}

}  // namespace

std::string chk_required(const char* text) { return trimmed(text).empty() ? "Required." : ""; }

std::string chk_length(const char* text, const int64_t* min, const int64_t* max) {
  std::string_view s = trimmed(text);
  if (s.empty()) return "";
  int64_t n = static_cast<int64_t>(utf8_length(s));
  if (min && n < *min) return "At least " + std::to_string(*min) + (*min == 1 ? " character." : " characters.");
  if (max && n > *max) return "At most " + std::to_string(*max) + (*max == 1 ? " character." : " characters.");
  return "";
}

std::string chk_integer(const char* text, const int64_t* min, const int64_t* max) {
  std::string_view s = trimmed(text);
  if (s.empty()) return "";
  if (!integer_shape(s)) return "Must be a whole number.";
  std::string copy(s);
  errno = 0;
  long long n = strtoll(copy.c_str(), nullptr, 10);
  auto text_of = [](int64_t v) { return std::to_string(v); };
  // Beyond 64 bits is beyond any bound a page can give on that side, and
  // within any bound on the other side.
  bool over = errno == ERANGE && n > 0, under = errno == ERANGE && n < 0;
  if ((over || under) && !min && !max) return "Must be a whole number.";
  if ((min && (under || n < *min)) || (max && (over || n > *max))) return range_message(min, max, text_of);
  return "";
}

std::string chk_decimal(const char* text, const double* min, const double* max) {
  std::string_view s = trimmed(text);
  if (s.empty()) return "";
  if (!decimal_shape(s)) return "Must be a number.";
  // Compared exactly: a double would take 2.2500000000000000001 for 2.25.
  std::string copy(s);
  char* exact = val_decimal_parse(copy.c_str());
  if (exact == nullptr) return "Must be a number.";  // more digits than a decimal holds
  auto beyond = [exact](const double* bound, int side) {
    char* b = bound ? val_decimal_from_double(*bound) : nullptr;
    bool past = b != nullptr && val_decimal_compare(exact, b) == side;
    std::free(b);
    return past;
  };
  bool outside = beyond(min, -1) || beyond(max, 1);
  std::free(exact);
  return outside ? range_message(min, max, number_text) : "";
}

std::string chk_email(const char* text) {
  std::string_view s = trimmed(text);
  return s.empty() || email_shape(s) ? "" : "Must be an e-mail address.";
}

namespace {

// A bound that is given but is no number checks nothing: said in the log, so
// that a field does not pass unchecked without a word.
void log_no_bound(const char* check) {
  run_log("%s: a bound that is no number is no bound\n", check);
}

// The optional whole-number bound at args[i]: null when absent or null.
const int64_t* int_bound(RunContext* ctx, ScriptValue* args, int count, int i, int64_t* slot, const char* check) {
  if (i >= count || val_is_null(val_deref(&args[i]))) return nullptr;
  if (lib_arg_int(ctx, &args[i], slot)) return slot;
  log_no_bound(check);
  return nullptr;
}

const double* real_bound(RunContext* ctx, ScriptValue* args, int count, int i, double* slot) {
  if (i >= count) return nullptr;
  const ScriptValue* v = val_deref(&args[i]);
  if (val_is_null(v)) return nullptr;
  if (v->type == VT_INT) {
    *slot = v->payload.integer;
    return slot;
  }
  if (v->type == VT_FLOAT) {
    *slot = v->payload.real;
    return slot;
  }
  const char* t = lib_arg_text(ctx, &args[i]);
  if (!t || !decimal_shape(trimmed(t))) {
    log_no_bound("check_decimal");
    return nullptr;
  }
  *slot = strtod(t, nullptr);
  return slot;
}

}  // namespace

void lib_check_required(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  lib_set_text(result, chk_required(lib_arg_text(ctx, &args[0])).c_str());
}

void lib_check_length(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  int64_t lo, hi;
  const int64_t* min = int_bound(ctx, args, count, 1, &lo, "check_length");
  const int64_t* max = int_bound(ctx, args, count, 2, &hi, "check_length");
  lib_set_text(result, chk_length(lib_arg_text(ctx, &args[0]), min, max).c_str());
}

void lib_check_integer(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  int64_t lo, hi;
  const int64_t* min = int_bound(ctx, args, count, 1, &lo, "check_integer");
  const int64_t* max = int_bound(ctx, args, count, 2, &hi, "check_integer");
  lib_set_text(result, chk_integer(lib_arg_text(ctx, &args[0]), min, max).c_str());
}

void lib_check_decimal(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  double lo, hi;
  const double* min = real_bound(ctx, args, count, 1, &lo);
  const double* max = real_bound(ctx, args, count, 2, &hi);
  lib_set_text(result, chk_decimal(lib_arg_text(ctx, &args[0]), min, max).c_str());
}

void lib_check_email(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  lib_set_text(result, chk_email(lib_arg_text(ctx, &args[0])).c_str());
}

}  // namespace quib
