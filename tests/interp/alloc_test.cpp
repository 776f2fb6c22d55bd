// Allocation failures in the statements, which no script can provoke: the
// Nth allocation made while a loop or a call runs fails, for every N until a
// run completes without reaching it. Whatever fails, the run must go on with
// the frame chain as it was, the enclosing frame's variables intact, and an
// outcome that is one of the consistent ones (some passes ran, or none; the
// call ran, or did nothing).
//
// malloc is replaced in this executable; AddressSanitizer replaces it too,
// so under the sanitizer build these tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "interp/interp.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUIB_FAULT_INJECTION 0
#else
#define QUIB_FAULT_INJECTION 1
extern "C" void* __libc_malloc(size_t size);

namespace {
long fail_countdown = -1;  // the allocation that fails: 0 is the next one; -1: none
bool failure_reached = false;
}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  if (fail_countdown >= 0 && fail_countdown-- == 0) {
    failure_reached = true;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif

namespace quib {
namespace {

// A run context over the built-in globals with one extra frame "outer"
// pushed, so that a loop or call that popped too much would be seen. The
// page goes to a temporary file with its own buffer, so writing it needs
// no allocation.
class Harness {
 public:
  Harness() {
    out_ = tmpfile();
    if (out_) setvbuf(out_, buffer_, _IOFBF, sizeof buffer_);
    ok_ = out_ && run_begin(&ctx_, out_, nullptr, nullptr, run_make_globals()) == 1 &&
          run_push_frame(&ctx_, 0, "outer") == 1;
    outer_ = ok_ ? ctx_.scope : nullptr;
  }
  ~Harness() {
    if (ok_) run_finish(&ctx_, nullptr);
    if (out_) fclose(out_);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool ok() const { return ok_; }
  RunContext* ctx() { return &ctx_; }
  ScopeFrame* outer() const { return outer_; }

  // Runs script text as a whole file; the Nth allocation of the run fails
  // (fail_at -1: none). Returns whether that allocation was reached.
  bool run(const std::string& text, long fail_at = -1) {
    FILE* f = tmpfile();
    if (!f) return false;
    fputs(text.c_str(), f);
    rewind(f);
    SourceBuffer* src = src_create(f, 256);
    bool reached = false;
    if (src && src_next_line(src)) {
      start_failing(fail_at);
      tmpl_run_file(&ctx_, src);
      reached = stop_failing();
    }
    src_close(src);
    if (!src) fclose(f);
    return reached;
  }

  std::string output() {
    fflush(out_);
    long end = ftell(out_);
    std::string text(static_cast<size_t>(end), '\0');
    rewind(out_);
    text.resize(fread(text.data(), 1, text.size(), out_));
    fseek(out_, 0, SEEK_END);
    return text;
  }

  // The integer variable `name` of the outer frame; -999 when it is gone.
  int32_t outer_int(const char* name) const {
    auto* entry = outer_->variables ? static_cast<VariableEntry*>(sym_find(outer_->variables, name)) : nullptr;
    if (!entry || entry->value.type != VT_INT || val_is_null(&entry->value)) return -999;
    return entry->value.payload.integer;
  }

 private:
  static void start_failing(long fail_at) {
#if QUIB_FAULT_INJECTION
    failure_reached = false;
    fail_countdown = fail_at;
#else
    (void)fail_at;
#endif
  }
  static bool stop_failing() {
#if QUIB_FAULT_INJECTION
    fail_countdown = -1;
    return failure_reached;
#else
    return false;
#endif
  }

  RunContext ctx_{};
  FILE* out_ = nullptr;
  char buffer_[4096];
  ScopeFrame* outer_ = nullptr;
  bool ok_ = false;
};

constexpr long SWEEP_LIMIT = 200;  // far more allocations than either run makes

TEST(AllocationFailure, LoopNeverPopsOrEmptiesTheEnclosingFrame) {
  if (!QUIB_FAULT_INJECTION) GTEST_SKIP() << "malloc is the sanitizer's";
  bool completed = false;
  for (long n = 0; n < SWEEP_LIMIT && !completed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    Harness h;
    ASSERT_TRUE(h.ok());
    h.run("{ var int i = 0, keep = 7 }");
    completed = !h.run("{ while i < 3 }x{ set i = i + 1 }{ var int tmp = i }{ end }", n);
    EXPECT_EQ(h.ctx()->scope, h.outer());
    EXPECT_EQ(h.outer_int("keep"), 7);
    int32_t passes = h.outer_int("i");
    EXPECT_GE(passes, 0);
    EXPECT_LE(passes, 3);
    EXPECT_EQ(h.output(), std::string(static_cast<size_t>(passes > 0 ? passes : 0), 'x'));
    if (completed) {
      EXPECT_EQ(passes, 3);
    }
  }
  EXPECT_TRUE(completed) << "the sweep never reached a run without a failure";
}

TEST(AllocationFailure, CallRunsWholeOrDoesNothing) {
  if (!QUIB_FAULT_INJECTION) GTEST_SKIP() << "malloc is the sanitizer's";
  bool completed = false;
  for (long n = 0; n < SWEEP_LIMIT && !completed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    Harness h;
    ASSERT_TRUE(h.ok());
    h.run("{ proc bump(v) set v = v + 1 var int local = 5 \"y\" end var int k = 1, keep = 7 }");
    completed = !h.run("{ call bump(k) }", n);
    EXPECT_EQ(h.ctx()->scope, h.outer());
    EXPECT_EQ(h.outer_int("keep"), 7);
    EXPECT_EQ(h.outer_int("local"), -999) << "the body's variable outlived the call";
    int32_t k = h.outer_int("k");
    std::string page = h.output();
    // The body ran (k 2), or did nothing, or ran without a parameter slot
    // lost to memory (k 1); a text literal lost to memory writes nothing.
    EXPECT_TRUE(k == 1 || k == 2) << k;
    EXPECT_TRUE(page.empty() || page == "y") << page;
    if (completed) {
      EXPECT_EQ(k, 2);
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace quib
