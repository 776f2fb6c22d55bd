// Test helper: everything written so far to a scratch stream (a tmpfile()
// standing in for the page or the debug log). The stream is left at its end,
// so later writes append.
#pragma once
#include <cstdio>
#include <string>

namespace quib {

inline std::string stream_text(FILE* f) {
  std::string text;
  if (!f) return text;
  fflush(f);
  rewind(f);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fseek(f, 0, SEEK_END);
  return text;
}

}  // namespace quib
