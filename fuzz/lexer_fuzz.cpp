// Fuzz target: the lexer over script text read from a file buffer. Every
// token must lie inside the current line and the lexer must reach the end.
#include <cassert>
#include <cstdio>

#include "fuzz_common.h"
#include "text/lex.h"
#include "text/source.h"

using namespace quib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  fuzz::FuzzRun run;
  if (SourceBuffer* src = src_create(f, 256)) {
    if (src_next_line(src)) {
      Token tok{};
      while (lex_next(run.ctx(), src, &tok)) {
        const char* line = src_text(src);
        assert(tok.begin >= line && tok.begin + tok.length <= src->cursor);
        (void)line;
        char text[SCRATCH_SIZE];
        lex_token_text(&tok, text, SCRATCH_SIZE - 1);
      }
    }
    src_free(src);
  }
  fclose(f);
  return 0;
}
