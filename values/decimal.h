// Exact decimal numbers (VT_DECIMAL): the canonical digit text they own, and
// exact arithmetic, comparison, rounding and conversion on that text. Used by
// the conversions, the operators, pictures, the number built-ins and the
// database layer (which fills VT_DECIMAL from numeric, decimal and bigint
// columns so that no digit is lost).
//
// Canonical text: an optional '-', the integer digits without leading zeros
// (at least "0"), then, when the number has a scale, DECIMAL_POINT and the
// fraction digits, trailing zeros kept: "123456.78", "-0.50", "3000000000".
// Zero never carries a sign. At most DECIMAL_MAX_DIGITS digits in all.
//
// Every function returning char* returns a heap text the caller owns (free),
// or null when the input is not a number, the result would exceed
// DECIMAL_MAX_DIGITS, or memory ran out. Inputs marked `canonical` must be
// canonical texts (as held by a VT_DECIMAL); nothing else is checked.
#pragma once
#include <cstdint>

#include "values/value.h"

namespace quib {

// The most digits a decimal holds: the largest precision SQL numeric types
// declare. Parsing, an exponent or a product beyond it gives null.
constexpr int64_t DECIMAL_MAX_DIGITS = 1000;

// Reads number text: blanks, one sign, digits with at most one point (".5"
// and "5." read), an optional exponent, blanks. "  -0012.500 " gives
// "-12.500", "1.5e3" gives "1500", "0x10", "1,5", "inf" and "" give null.
[[nodiscard]] char* val_decimal_parse(const char* text);
[[nodiscard]] char* val_decimal_from_int64(int64_t n);
// The shortest decimal that reads back as the same double: 0.1 gives "0.1",
// 3e9 gives "3000000000". NaN and infinities give null.
[[nodiscard]] char* val_decimal_from_double(double d);

// Makes `v` (overwritten, not released) a VT_DECIMAL owning `canonical`, or
// a null VT_DECIMAL holding nothing when `canonical` is null.
void val_decimal_set(ScriptValue* v, char* canonical);

// -1, 0 or 1 as a < b, a = b, a > b, exactly ("1.50" equals "1.5").
int val_decimal_compare(const char* a_canonical, const char* b_canonical);
bool val_decimal_is_zero(const char* canonical);
// a + b, or a - b when `subtract`; the scale is the larger of the two.
[[nodiscard]] char* val_decimal_add(const char* a_canonical, const char* b_canonical, bool subtract);
// a × b; the scale is the sum of the two.
[[nodiscard]] char* val_decimal_mul(const char* a_canonical, const char* b_canonical);
[[nodiscard]] char* val_decimal_negate(const char* canonical);
// Rounded (half away from zero) or padded with zeros to exactly `places`
// fraction digits, 0 to DECIMAL_MAX_DIGITS: "2.345" to 2 gives "2.35",
// "-2.5" to 0 gives "-3", "7" to 2 gives "7.00".
[[nodiscard]] char* val_decimal_round(const char* canonical, int32_t places);

// Truncated toward zero; false when that is outside the int32 range.
[[nodiscard]] bool val_decimal_to_int32(const char* canonical, int32_t* out);
// The nearest double (infinite beyond the double range).
double val_decimal_to_double(const char* canonical);

}  // namespace quib
