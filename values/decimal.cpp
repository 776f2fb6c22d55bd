// Exact decimal arithmetic on canonical digit texts: parsing number text into
// canonical form, comparison, sum, difference, product, rounding and the
// conversions to and from 32-bit integers and doubles. Work is done on digit
// strings (schoolbook arithmetic: operands have at most DECIMAL_MAX_DIGITS
// digits, so a product costs at most a million digit steps).
#include "values/decimal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ctype.h"
#include "base/separators.h"
#include "base/strings.h"

namespace quib {

namespace {

// A number as sign, all its digits (integer then fraction, no point) and the
// count of fraction digits among them.
struct Digits {
  bool negative = false;
  std::string digits;
  int64_t scale = 0;
};

Digits split(const char* canonical) {
  Digits d;
  const char* p = canonical;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != '\0'; ++p) {
    if (*p == DECIMAL_POINT) {
      d.scale = static_cast<int64_t>(std::strlen(p + 1));
      continue;
    }
    d.digits.push_back(*p);
  }
  return d;
}

// The canonical text of sign, digits and scale: leading zeros of the integer
// part dropped (one kept), no sign on zero. Null beyond DECIMAL_MAX_DIGITS.
char* join(bool negative, std::string_view digits, int64_t scale) {
  int64_t int_length = static_cast<int64_t>(digits.size()) - scale;
  std::string out;
  size_t first = 0;
  if (int_length <= 0) {
    out = "0";
  } else {
    while (static_cast<int64_t>(first) < int_length - 1 && digits[first] == '0') ++first;
    out.assign(digits.substr(first, static_cast<size_t>(int_length) - first));
  }
  if (scale > 0) {
    out.push_back(DECIMAL_POINT);
    if (int_length < 0) out.append(static_cast<size_t>(-int_length), '0');
    out.append(digits.substr(static_cast<size_t>(int_length > 0 ? int_length : 0)));
  }
  if (static_cast<int64_t>(out.size()) - (scale > 0 ? 1 : 0) > DECIMAL_MAX_DIGITS) return nullptr;
  bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (negative && !zero) out.insert(out.begin(), '-');
  return text_dup(out.c_str());
}

// Digits padded with zeros to `scale` fraction digits.
std::string widen(const Digits& d, int64_t scale) {
  std::string s = d.digits;
  s.append(static_cast<size_t>(scale - d.scale), '0');
  return s;
}

// Magnitude order of two digit strings of equal scale.
int compare_magnitude(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// a + b on digit strings, most significant first.
std::string add_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  size_t i = a.size(), j = b.size();
  while (i > 0 || j > 0 || carry != 0) {
    int sum = carry + (i > 0 ? a[--i] - '0' : 0) + (j > 0 ? b[--j] - '0' : 0);
    out.push_back(static_cast<char>('0' + sum % 10));
    carry = sum / 10;
  }
  return std::string(out.rbegin(), out.rend());
}

// a - b on digit strings, a's magnitude not below b's.
std::string sub_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  size_t i = a.size(), j = b.size();
  while (i > 0) {
    int diff = (a[--i] - '0') - borrow - (j > 0 ? b[--j] - '0' : 0);
    borrow = diff < 0 ? 1 : 0;
    out.push_back(static_cast<char>('0' + diff + borrow * 10));
  }
  return std::string(out.rbegin(), out.rend());
}

}  // namespace

char* val_decimal_parse(const char* text) {
  if (text == nullptr) return nullptr;
  const char* p = skip_blanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::string digits;
  int64_t scale = 0;
  bool point = false;
  for (; text_is_digit(*p) || (*p == DECIMAL_POINT && !point); ++p) {
    if (*p == DECIMAL_POINT) {
      point = true;
      continue;
    }
    if (digits.size() > static_cast<size_t>(2 * DECIMAL_MAX_DIGITS)) return nullptr;  // hostile length
    digits.push_back(*p);
    if (point) ++scale;
  }
  if (digits.empty()) return nullptr;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    if (!text_is_digit(*p)) return nullptr;
    int64_t exponent = 0;
    for (; text_is_digit(*p); ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > 2 * DECIMAL_MAX_DIGITS) return nullptr;  // no digit text that long
    }
    // Moving the point right uses fraction digits first, then appends zeros;
    // moving it left makes integer digits fraction digits.
    if (exp_negative) {
      scale += exponent;
    } else if (exponent <= scale) {
      scale -= exponent;
    } else {
      digits.append(static_cast<size_t>(exponent - scale), '0');
      scale = 0;
    }
  }
  if (*skip_blanks(p) != '\0') return nullptr;
  return join(negative, digits, scale);
}

char* val_decimal_from_int64(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, n);
  *r.ptr = '\0';
  return text_dup(buf);
}

char* val_decimal_from_double(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, d);
  if (r.ec != std::errc()) return nullptr;
  *r.ptr = '\0';
  // to_chars writes "inf" and "nan" for the values without digits; the
  // parser refuses them.
  return val_decimal_parse(buf);
}

void val_decimal_set(ScriptValue* v, char* canonical) {
  v->payload = {};
  v->type = VT_DECIMAL;
  v->payload.text = canonical;
  v->indicator = canonical != nullptr ? 0 : -1;
}

bool val_decimal_is_zero(const char* canonical) {
  return std::strspn(canonical, "-0.") == std::strlen(canonical);
}

int val_decimal_compare(const char* a_canonical, const char* b_canonical) {
  Digits a = split(a_canonical), b = split(b_canonical);
  if (a.negative != b.negative) return a.negative ? -1 : 1;  // zero is never negative
  int64_t scale = a.scale > b.scale ? a.scale : b.scale;
  int c = compare_magnitude(widen(a, scale), widen(b, scale));
  return a.negative ? -c : c;
}

char* val_decimal_add(const char* a_canonical, const char* b_canonical, bool subtract) {
  Digits a = split(a_canonical), b = split(b_canonical);
  if (subtract) b.negative = !b.negative;
  int64_t scale = a.scale > b.scale ? a.scale : b.scale;
  std::string x = widen(a, scale), y = widen(b, scale);
  if (a.negative == b.negative) return join(a.negative, add_magnitude(x, y), scale);
  if (compare_magnitude(x, y) >= 0) return join(a.negative, sub_magnitude(x, y), scale);
  return join(b.negative, sub_magnitude(y, x), scale);
}

char* val_decimal_mul(const char* a_canonical, const char* b_canonical) {
  Digits a = split(a_canonical), b = split(b_canonical);
  const std::string& x = a.digits;
  const std::string& y = b.digits;
  std::string product(x.size() + y.size(), '0');
  for (size_t i = x.size(); i-- > 0;) {
    int carry = 0;
    int dx = x[i] - '0';
    for (size_t j = y.size(); j-- > 0;) {
      int cell = (product[i + j + 1] - '0') + dx * (y[j] - '0') + carry;
      product[i + j + 1] = static_cast<char>('0' + cell % 10);
      carry = cell / 10;
    }
    product[i] = static_cast<char>(product[i] + carry);  // the cell is still untouched by this row
  }
  return join(a.negative != b.negative, product, a.scale + b.scale);
}

char* val_decimal_negate(const char* canonical) {
  if (*canonical == '-') return text_dup(canonical + 1);
  if (val_decimal_is_zero(canonical)) return text_dup(canonical);
  std::string out = "-";
  out += canonical;
  return text_dup(out.c_str());
}

char* val_decimal_round(const char* canonical, int32_t places) {
  if (places < 0 || places > DECIMAL_MAX_DIGITS) return nullptr;
  Digits d = split(canonical);
  if (d.scale <= places) return join(d.negative, widen(d, places), places);
  size_t keep = d.digits.size() - static_cast<size_t>(d.scale - places);
  bool up = d.digits[keep] >= '5';
  std::string kept = "0" + d.digits.substr(0, keep);  // room for a carry
  if (up) kept = add_magnitude(kept, "1");
  return join(d.negative, kept, places);
}

bool val_decimal_to_int32(const char* canonical, int32_t* out) {
  Digits d = split(canonical);
  std::string_view whole(d.digits.data(), d.digits.size() - static_cast<size_t>(d.scale));
  if (whole.size() > 10) return false;
  int64_t magnitude = 0;
  for (char c : whole) magnitude = magnitude * 10 + (c - '0');
  int64_t n = d.negative ? -magnitude : magnitude;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

double val_decimal_to_double(const char* canonical) { return std::strtod(canonical, nullptr); }

}  // namespace quib
