// Shared helpers for the text subsystem's tests: source buffers over script
// text held in an anonymous temporary file, reading every line of a buffer,
// and a run context with a loaded keyword table and a root frame.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/run.h"
#include "text/lex.h"
#include "text/source.h"
#include "text/symbols.h"
#include "tests/stream_text.h"

namespace quib::testing {

// A stream holding `content`, positioned at its start.
inline FILE* stream_of(const std::string& content) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  fwrite(content.data(), 1, content.size(), f);
  rewind(f);
  return f;
}

// A file buffer over `content` (closed with its stream by the owner).
inline SourceOwner file_source(const std::string& content, uint32_t capacity = 256) {
  return SourceOwner(src_create(stream_of(content), capacity));
}

// The lines still to come: the current line from the cursor (memory
// buffers, which start positioned) when `with_current`, then every line up
// to the end.
inline std::vector<std::string> read_lines(SourceBuffer* b, bool with_current) {
  std::vector<std::string> lines;
  if (with_current) lines.emplace_back(b->cursor);
  while (char* line = src_next_line(b)) lines.emplace_back(line);
  return lines;
}

// Takes the buffer's innermost recording and returns its lines.
inline std::vector<std::string> take_lines(SourceBuffer* b) {
  SourceBuffer* rec = src_take_recording(b);
  if (!rec) return {"<no recording>"};
  std::vector<std::string> lines = read_lines(rec, true);
  src_free(rec);
  return lines;
}

// A run context as the run driver leaves it for scanning: a root frame, and
// the debug log in a temporary file so reports can be read back.
class LexContext {
 public:
  LexContext() {
    root_.name = "root";
    ctx_.scope = &root_;
    saved_log_ = debug_log;
    debug_log = tmpfile();
  }
  ~LexContext() {
    if (debug_log) fclose(debug_log);
    debug_log = saved_log_;
  }
  LexContext(const LexContext&) = delete;
  LexContext& operator=(const LexContext&) = delete;

  RunContext* get() { return &ctx_; }
  // Everything written to the debug log so far.
  std::string log() const { return stream_text(debug_log); }

 private:
  RunContext ctx_{};
  ScopeFrame root_{};
  FILE* saved_log_ = nullptr;
};

}  // namespace quib::testing
