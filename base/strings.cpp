// Generic text helpers every subsystem uses: skipping white space, heap
// copies, and the bounded copy that is the one way into fixed buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ctype.h"
#include "base/strings.h"

namespace quib {

char* skip_blanks(const char* text) {
  if (!text) return nullptr;
  while (text_is_space(*text)) ++text;
  return const_cast<char*>(text);
}

char* text_dup(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

size_t text_copy(char* dest, size_t dest_size, const char* src, size_t length) {
  if (!dest || dest_size == 0) return 0;
  size_t n = src ? length : 0;
  if (n > dest_size - 1) n = dest_size - 1;
  // Apart (the rule) through memcpy, which every run binds anyway; an
  // overlap through memmove.
  auto to = reinterpret_cast<uintptr_t>(dest), from = reinterpret_cast<uintptr_t>(src);
  if (n == 0) {
  } else if (to + n <= from || from + n <= to) {
    memcpy(dest, src, n);
  } else {
    memmove(dest, src, n);
  }
  dest[n] = '\0';
  return n;
}

}  // namespace quib
