// The reference wildcard matcher that the like tests and the like benchmark
// compare the engine's matcher with: for each %, it tries every split of the
// remaining text, shortest first. Exponential in the number of %s; exact by
// construction, so it serves as the oracle on short cases.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

inline int16_t like_reference(const char* text, size_t n, const char* pattern, size_t m, char escape) {
  while (n > 0) {
    if (m == 0) return 0;
    char ch = *pattern++;
    --m;
    if (ch == '%') {
      for (size_t k = 0; k <= n; ++k)
        if (like_reference(text + k, n - k, pattern, m, escape)) return 1;
      return 0;
    }
    if (ch == '_') {
      ++text;
      --n;
      continue;
    }
    if (ch == escape && m > 0) {
      ch = *pattern++;
      --m;
    }
    if (*text != ch) return 0;
    ++text;
    --n;
  }
  while (m > 0 && *pattern == '%') {
    ++pattern;
    --m;
  }
  return m == 0 ? 1 : 0;
}

}  // namespace quib
