// UTF-8 characters in texts: decoding one character, encoding a code point,
// counting characters and finding the byte offset of the n-th one. Used by
// the text built-ins and the escaping functions.
//
// Decoding is strict: overlong forms, surrogates (U+D800 to U+DFFF), code
// points above U+10FFFF and truncated sequences are not characters. Each byte
// of such a sequence that cannot start a character is an "invalid byte" and
// counts as one character of its own, so every text has a well-defined
// length and no position ever falls inside a valid character.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

constexpr int32_t UTF8_INVALID = -1;

// Decodes the character at `p` (before `end`, p < end): returns its byte
// length (1 to 4) and writes its code point, or UTF8_INVALID with length 1
// for an invalid byte.
int utf8_decode(const char* p, const char* end, int32_t* code_point);
// Writes the UTF-8 form of a code point (at most U+10FFFF, no surrogate) to
// `out` (room for 4 bytes); returns the number of bytes written.
int utf8_encode(int32_t code_point, char* out);
// The number of characters in `length` bytes of text.
size_t utf8_count(const char* text, size_t length);
// The byte offset of character number `index` (0-based); `length` when the
// text has no more than `index` characters.
size_t utf8_offset(const char* text, size_t length, size_t index);

}  // namespace quib
