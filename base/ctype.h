// Character classes of the script language, by a 256-entry table indexed by
// unsigned char: letters A-Z a-z, digits 0-9, white space (blank, tab, LF, VT,
// FF, CR). Bytes of 128 and above belong to no class; the locale never applies.
// Used by the lexer, the number and date parsers and the request decoder.
#pragma once
#include <cstdint>

namespace quib {

constexpr uint8_t CC_LETTER = 1;
constexpr uint8_t CC_DIGIT = 2;
constexpr uint8_t CC_SPACE = 4;
constexpr uint8_t CC_HEX = 8;

extern const uint8_t CHAR_CLASS[256];

inline bool text_is_letter(char c) { return CHAR_CLASS[static_cast<unsigned char>(c)] & CC_LETTER; }
inline bool text_is_digit(char c) { return CHAR_CLASS[static_cast<unsigned char>(c)] & CC_DIGIT; }
inline bool text_is_space(char c) { return CHAR_CLASS[static_cast<unsigned char>(c)] & CC_SPACE; }
inline bool text_is_hex(char c) { return CHAR_CLASS[static_cast<unsigned char>(c)] & CC_HEX; }
// Letters, digits and the underscore: the characters that continue a name.
inline bool text_is_name_char(char c) {
  return c == '_' || (CHAR_CLASS[static_cast<unsigned char>(c)] & (CC_LETTER | CC_DIGIT));
}

}  // namespace quib
