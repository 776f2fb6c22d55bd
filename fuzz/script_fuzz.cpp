// Fuzz target: the whole interpreter on script text, sandboxed (no command,
// no file written, no connection, no include of an absolute path) and
// bounded by a step limit, so every input ends.
#include <cstdio>

#include "fuzz_common.h"
#include "interp/interp.h"
#include "text/source.h"

using namespace quib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  {
    fuzz::FuzzRun run;
    if (run.ok()) {
      if (SourceBuffer* src = src_create(f, 256)) {
        if (src_next_line(src)) tmpl_run_file(run.ctx(), src);
        src_free(src);
      }
    }
  }
  fclose(f);
  return 0;
}
