// Internal to the picture formatter: the fixed-point digit text of a number,
// rounded the picture's way. Not part of the values interface.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

// Writes into `buf` (`size` bytes) the text "%0*.*f." would give for `v`
// with the width int_count + frac_count + 1 (int_count when frac_count is
// 0) and frac_count fraction digits, followed by '.', but rounded from the
// value's 17 significant decimal digits, half away from zero (0.125 with
// two places is 0.13). A value that rounds to zero carries no sign. Returns
// the text's length, or -1 when the value is not finite or the text (with
// its NUL) does not fit.
int64_t pic_fixed_text(double v, int64_t int_count, int64_t frac_count, char* buf, size_t size);
// The same layout for an exact decimal's canonical text, rounded from all
// its digits, half away from zero.
int64_t pic_fixed_decimal_text(const char* canonical, int64_t int_count, int64_t frac_count, char* buf,
                               size_t size);

}  // namespace quib
