// The fixed separators of number, date and time text, shared by the lexer,
// the date parsers, value rendering and picture formatting.
#pragma once

namespace quib {

// The separators shared by the lexer, the date parsers, rendering and pictures.
constexpr char DECIMAL_POINT = '.';
constexpr char DATE_SEPARATOR = '/';
constexpr char TIME_SEPARATOR = ':';

}  // namespace quib
