// Shared by the fuzz targets: the input as a NUL-terminated heap text, and a
// run context made by the run driver with tight limits, its page going to
// /dev/null and the sandbox on (no command, no file written, no connection,
// no include of an absolute path).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "driver/run.h"

namespace quib::fuzz {

// The input as a heap text, cut at its first NUL as every text in the engine is.
inline char* input_text(const uint8_t* data, size_t size) {
  auto* text = static_cast<char*>(malloc(size + 1));
  if (!text) return nullptr;
  memcpy(text, data, size);
  text[size] = '\0';
  return text;
}

// A run for one input: run_begin with the sandbox and small limits.
class FuzzRun {
 public:
  FuzzRun() {
    out_ = fopen("/dev/null", "w");
    ok_ = out_ && run_begin(&ctx_, out_, nullptr, nullptr, run_make_globals()) == 1;
    ctx_.sandboxed = 1;
    ctx_.limits.steps = 20000;
    ctx_.limits.memory_bytes = 64LL << 20;
    ctx_.limits.output_bytes = 4LL << 20;
    ctx_.limits.array_elements = 10000;
    // A step may read the rest of the input (a loop whose body holds a block
    // left open to the end replays and records all of it each pass), and
    // the time is looked at every POLL_STEPS steps: 50,000 steps let such an
    // input run for ten seconds under the sanitizers, past the fuzzer's
    // timeout. Fewer steps and a time limit keep it to a few.
    ctx_.limits.time_ms = 2000;
    run_apply_limits(&ctx_);
  }
  ~FuzzRun() {
    if (ok_) run_finish(&ctx_, nullptr);
    if (out_) fclose(out_);
    mem_reset(0);  // a failure of this input is not the next one's
  }
  FuzzRun(const FuzzRun&) = delete;
  FuzzRun& operator=(const FuzzRun&) = delete;
  bool ok() const { return ok_; }
  RunContext* ctx() { return &ctx_; }

 private:
  RunContext ctx_{};
  FILE* out_ = nullptr;
  bool ok_ = false;
};

}  // namespace quib::fuzz
