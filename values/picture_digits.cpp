// The digit text behind number pictures: a number in fixed point with a
// given count of fraction digits, zero-padded to the picture's width, with
// the picture's own rounding. The C library's "%.*f" rounds the exact binary
// value half to even (0.125 gives 0.12, 2.5 gives 2); pictures instead round
// the value's 17-significant-digit decimal expansion, half away from zero,
// and show zeros beyond the 17th significant digit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "base/separators.h"
#include "values/decimal.h"
#include "values/picture_digits.h"
#include "values/value.h"

namespace quib {

// Longest integer part of a finite double (about 1.8e308) plus a carry.
static constexpr int64_t MAX_INT_DIGITS = 312;

// The fixed-point text of the number whose digit k ('0' to '9', `sig_count`
// of them) stands at 10^(exp-k), negative when `minus`: the layout and the
// rounding of pic_fixed_text.
static int64_t fixed_from_digits(bool minus, const char* sig, int64_t sig_count, int64_t exp, int64_t int_count,
                                 int64_t frac_count, char* buf, size_t size) {
  if (int_count < 0 || frac_count < 0) return -1;
  if (int_count >= static_cast<int64_t>(size) || frac_count >= static_cast<int64_t>(size)) return -1;
  if (exp > MAX_INT_DIGITS) return -1;

  // The digits from 10^top down to 10^-frac_count, one spare slot in front
  // for a carry out of the top digit.
  int64_t top = exp > 0 ? exp : 0;
  int64_t count = top + 1 + frac_count;
  char seq[MAX_INT_DIGITS + 260];
  if (count + 1 > static_cast<int64_t>(sizeof seq)) return -1;
  auto digit_at = [&](int64_t k) { return (k >= 0 && k < sig_count) ? sig[k] - '0' : 0; };
  seq[0] = 0;
  for (int64_t j = 0; j < count; ++j) seq[j + 1] = static_cast<char>(digit_at(exp - top + j));
  if (digit_at(exp + frac_count + 1) >= 5) {
    int64_t j = count;
    while (seq[j] == 9) seq[j--] = 0;
    seq[j] += 1;
  }

  // The integer part without leading zeros (at least one digit).
  int64_t int_end = count + 1 - frac_count;  // seq index after the last integer digit
  int64_t first = 0;
  while (first < int_end - 1 && seq[first] == 0) ++first;
  bool nonzero = false;
  for (int64_t j = 0; j <= count; ++j) nonzero = nonzero || seq[j] != 0;
  bool negative = minus && nonzero;

  int64_t int_length = int_end - first;
  int64_t body = (negative ? 1 : 0) + int_length + (frac_count > 0 ? 1 + frac_count : 0);
  int64_t width = frac_count > 0 ? int_count + frac_count + 1 : int_count;
  int64_t pad = width > body ? width - body : 0;
  int64_t total = body + pad + 1;
  if (total + 1 > static_cast<int64_t>(size)) return -1;

  char* out = buf;
  if (negative) *out++ = '-';
  for (int64_t j = 0; j < pad; ++j) *out++ = '0';
  for (int64_t j = first; j < int_end; ++j) *out++ = static_cast<char>('0' + seq[j]);
  if (frac_count > 0) {
    *out++ = DECIMAL_POINT;
    for (int64_t j = int_end; j <= count; ++j) *out++ = static_cast<char>('0' + seq[j]);
  }
  *out++ = DECIMAL_POINT;
  *out = '\0';
  return total;
}

int64_t pic_fixed_text(double v, int64_t int_count, int64_t frac_count, char* buf, size_t size) {
  if (!std::isfinite(v)) return -1;
  // 17 significant digits: "d.dddddddddddddddde+XX", digit k at 10^(exp-k).
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.16e", std::fabs(v));
  char sig[17];
  sig[0] = sci[0];
  for (int k = 1; k < 17; ++k) sig[k] = sci[k + 1];
  int32_t exp = val_parse_int32(sci + 19, nullptr);
  return fixed_from_digits(v < 0, sig, 17, exp, int_count, frac_count, buf, size);
}

int64_t pic_fixed_decimal_text(const char* canonical, int64_t int_count, int64_t frac_count, char* buf,
                               size_t size) {
  bool minus = *canonical == '-';
  if (minus) ++canonical;
  char sig[DECIMAL_MAX_DIGITS + 1];
  int64_t count = 0, int_digits = 0;
  for (const char* p = canonical; *p != '\0' && count < DECIMAL_MAX_DIGITS; ++p) {
    if (*p == DECIMAL_POINT) {
      int_digits = count;
      continue;
    }
    sig[count++] = *p;
  }
  if (std::strchr(canonical, DECIMAL_POINT) == nullptr) int_digits = count;
  return fixed_from_digits(minus, sig, count, int_digits - 1, int_count, frac_count, buf, size);
}

}  // namespace quib
