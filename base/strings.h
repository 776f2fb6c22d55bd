// Generic text helpers: white space, heap copies and the bounded copy into
// fixed buffers. Used by every subsystem; depends on nothing but the
// character classes.
#pragma once
#include <cstddef>

namespace quib {

// First character that is not white space.
char* skip_blanks(const char* text);
// Heap copy of a text; null for a null text or when memory runs out.
[[nodiscard]] char* text_dup(const char* text);
// Bounded copy: copies at most min(length, dest_size - 1) bytes of `src` and
// always terminates. Returns the number of bytes copied. The one way texts go
// into the fixed scratch buffers.
size_t text_copy(char* dest, size_t dest_size, const char* src, size_t length);

}  // namespace quib
