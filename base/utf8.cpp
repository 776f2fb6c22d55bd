// UTF-8 decoding and encoding by the rules in base/utf8.h: strict decoding
// with invalid bytes counted one by one.
#include "base/utf8.h"

namespace quib {

static bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Example: "\xc4\x8c" gives length 2 and U+010C; "\xc4" alone, "\xc0\x80"
// (overlong) and "\xed\xa0\x80" (a surrogate) give an invalid first byte.
int utf8_decode(const char* p, const char* end, int32_t* code_point) {
  auto c = static_cast<unsigned char>(p[0]);
  *code_point = UTF8_INVALID;
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  int need;
  int32_t cp;
  int32_t least;  // the smallest code point of this length: anything below is overlong
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, least = 0x10000;
  } else {
    return 1;  // a continuation byte, C0, C1 or F5 to FF: never a first byte
  }
  if (end - p <= need) return 1;
  for (int i = 1; i <= need; ++i) {
    auto d = static_cast<unsigned char>(p[i]);
    if (!is_continuation(d)) return 1;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  *code_point = cp;
  return need + 1;
}

int utf8_encode(int32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t utf8_count(const char* text, size_t length) {
  const char* end = text + length;
  size_t n = 0;
  int32_t cp;
  for (const char* p = text; p < end; p += utf8_decode(p, end, &cp)) ++n;
  return n;
}

size_t utf8_offset(const char* text, size_t length, size_t index) {
  const char* end = text + length;
  const char* p = text;
  int32_t cp;
  for (size_t i = 0; i < index && p < end; ++i) p += utf8_decode(p, end, &cp);
  return static_cast<size_t>(p - text);
}

}  // namespace quib
