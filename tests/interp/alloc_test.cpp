// Allocation failures, which no script can provoke, through the allocator
// seam (base/mem.h), so these run under the sanitizers as well. A failed
// allocation must never make a different script: the run either gives the
// exact page of a run without the failure, or stops with a non-zero status
// (EXIT_RESOURCE_LIMIT), with the frame chain as it was and no crash, leak
// or hang (a step limit bounds every run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "base/mem.h"
#include "driver/run.h"
#include "interp/interp.h"
#include "tests/fault_plan.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {
namespace {

struct Outcome {
  int status = -1;
  std::string page;
};

std::string stream_text(FILE* f) {
  fflush(f);
  long end = ftell(f);
  std::string text(static_cast<size_t>(end > 0 ? end : 0), '\0');
  rewind(f);
  text.resize(fread(text.data(), 1, text.size(), f));
  return text;
}

constexpr int64_t STEP_LIMIT = 100000;  // far more than any script here takes

uint64_t last_calls = 0;  // allocating calls of the last run_text

// Runs `script` as a whole run (globals, root frame, scan, release) with
// its page in a temporary file; allocation `at` fails (and every later one
// with `from_on`), armed only around the run, so that the test's own
// allocations never fail. Memory that runs out inside the C++ runtime (when
// it passes the seam) ends the run as the program's entry ends it.
Outcome run_text(const std::string& script, uint64_t at = UINT64_MAX, bool from_on = false) {
  Outcome out;
  FILE* page = tmpfile();
  FILE* f = tmpfile();
  if (!page || !f) return out;
  fputs(script.c_str(), f);
  rewind(f);
  try {
    Failing failing(at, from_on);
    RunContext ctx;
    if (run_begin(&ctx, page, nullptr, nullptr, run_make_globals()) == 1) {
      ctx.limits.steps = STEP_LIMIT;
      if (SourceBuffer* src = src_create(f, 256)) {
        if (src_next_line(src)) tmpl_run_file(&ctx, src);
        src_free(src);
      }
      run_finish(&ctx, nullptr);
      out.status = run_status(&ctx);
    } else {
      out.status = EXIT_RESOURCE_LIMIT;
    }
    last_calls = mem_state.calls;
  } catch (const std::bad_alloc&) {
    out.status = EXIT_RESOURCE_LIMIT;
  }
  out.page = stream_text(page);
  fclose(page);
  fclose(f);
  return out;
}

// The scripts of the sweep: text and expressions, procedures and loops
// (recursion, parameters, arrays), includes, the escaping, form-check and
// pattern built-ins with context auto-escaping and decimals, and an SQLite
// query with a parameter.
struct SweepCase {
  const char* name;
  const char* script;
};
const SweepCase SWEEP_CASES[] = {
    {"text", "Hello {upper(\"wor\") + \"ld\"}, {substr(\"abcdef\", 2, 3)} {12/25/2026}\n"
             "{var string s = replace(\"a-b-c\", \"-\", \"+\")}{s} {if s like \"a%\"}yes{else}no{end}\n"},
    {"procedures and loops",
     "{proc fact(n, r) if n > 1 set r = r * n call fact(n - 1, r) end end}"
     "{var int r = 1}{call fact(6, r)}{r}\n"
     "{var int i = 0}{var a[5]}{while i < 5}{set a[i] = i * i}{a[i]},{set i = i + 1}{end}\n"
     "{proc wrap(x)}<{x}>{end}{call wrap(\"t\")}{call wrap(3)}\n"},
    {"includes", "[{include \"part.qib\"}|{include \"part.qib\"}]\n"},
    {"escaping, checks, patterns and decimals",
     "{var t = \"<a&b> 'q'\"}{html(t)}|{url(t)}|{json(t)}|{decimal(\"1.25\", 2) * 4 + 1}|{digits(0.1)}\n"
     "[{check_email(\"x@\")}][{check_required(\"\")}]{var m = match(\"2026-12-22\", \"([0-9]+)-([0-9]+)\")}{m[2]}\n"
     "{autoescape context}<p title=\"{t}\">{t}</p><script>var t = {t};</script>\n"},
    {"sqlite query",
     "{connect \"DRIVER=SQLite3;Database=sweep.db;\"}{var int n = 2}"
     "{select :n + 1 as c, 'x' as t}{c}{t}{end}[{error}]\n"},
};

// Runs the sweep in a directory of its own (the include and the database
// file live there).
class AllocationSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quib-alloc-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/part.qib") << "{var int k = 4}part {k * 2}";
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::filesystem::path saved_;
};

// Each case: one run without failures gives the page and the number of
// allocating calls; then calls in strides of about a hundredth fail, once
// and from there on. Each outcome is the normal page or a stop.
TEST_F(AllocationSweep, AFailedAllocationNeverMakesADifferentPage) {
  for (const SweepCase& c : SWEEP_CASES) {
    SCOPED_TRACE(c.name);
    Outcome normal = run_text(c.script);  // counts the calls, fails none
    uint64_t calls = last_calls;
    ASSERT_EQ(normal.status, 0);
    ASSERT_GT(calls, 0u);
    uint64_t stride = calls / 100 + 1;
    int stopped = 0;
    for (uint64_t n = 0; n < calls; n += stride) {
      for (bool from_on : {false, true}) {
        SCOPED_TRACE("allocation " + std::to_string(n) + (from_on ? " and on" : " only") + " fails");
        Outcome o = run_text(c.script, n, from_on);
        if (o.status == 0) {
          EXPECT_EQ(o.page, normal.page);
        } else {
          EXPECT_EQ(o.status, EXIT_RESOURCE_LIMIT);
          ++stopped;
        }
      }
    }
    EXPECT_GT(stopped, 0) << "no failure reached the run";
  }
}

// Every block a run takes through the seam it gives back through the seam:
// after a whole run the count of bytes held is where it was. A block made
// by the C library itself (strdup, getline) and freed by the engine would
// give back bytes never counted, and the memory limit would drift away.
// Each case runs once first, so that what lives for the process (the
// driver manager, the keyword table) is already there. A block held across
// the runs keeps the count above zero, where a drift can show.
TEST_F(AllocationSweep, ARunGivesBackEveryByteItTook) {
  void* held = malloc(1 << 20);
  ASSERT_NE(held, nullptr);
  for (const SweepCase& c : SWEEP_CASES) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_text(c.script).status, 0);
    size_t before = mem_in_use();
    ASSERT_EQ(run_text(c.script).status, 0);
    EXPECT_EQ(mem_in_use(), before);
  }
  free(held);
}

// The tests below arm failures around the test's own code as well, so they
// run only where the C++ runtime is outside the seam.
#if !defined(QUIB_RUNTIME_THROUGH_SEAM)

// A run context with one extra frame "outer" pushed, so that a loop or call
// that popped too much would be seen.
class Harness {
 public:
  Harness() {
    out_ = tmpfile();
    if (out_) setvbuf(out_, buffer_, _IOFBF, sizeof buffer_);
    ok_ = out_ && run_begin(&ctx_, out_, nullptr, nullptr, run_make_globals()) == 1 &&
          run_push_frame(&ctx_, 0, "outer") == 1;
    outer_ = ok_ ? ctx_.scope : nullptr;
    ctx_.limits.steps = STEP_LIMIT;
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

  void run(const std::string& text) {
    FILE* f = tmpfile();
    if (!f) return;
    fputs(text.c_str(), f);
    rewind(f);
    if (SourceBuffer* src = src_create(f, 256)) {
      if (src_next_line(src)) tmpl_run_file(&ctx_, src);
      src_free(src);
    }
    fclose(f);
  }
  std::string output() { return stream_text(out_); }

  // The integer variable `name` of the outer frame; -999 when it is gone.
  int32_t outer_int(const char* name) const {
    auto* entry = outer_->variables ? static_cast<VariableEntry*>(sym_find(outer_->variables, name)) : nullptr;
    if (!entry || entry->value.type != VT_INT || val_is_null(&entry->value)) return -999;
    return entry->value.payload.integer;
  }

 private:
  RunContext ctx_{};
  FILE* out_ = nullptr;
  char buffer_[4096];
  ScopeFrame* outer_ = nullptr;
  bool ok_ = false;
};

constexpr uint64_t SWEEP_LIMIT = 400;  // more allocations than either run makes

// Every allocation of a loop and of a call fails in turn: the loop ran all
// its passes or the run stopped; the frames are as they were and the
// enclosing frame's variables are intact either way.
TEST(AllocationFailure, LoopsAndCallsRunWholeOrStopTheRun) {
  struct Row {
    const char* setup;
    const char* script;
    const char* name;  // an outer variable and its value after a whole run
    int32_t whole;
    const char* page;  // the page of a whole run
  } rows[] = {
      {"{ var int i = 0, keep = 7 }", "{ while i < 3 }x{ set i = i + 1 }{ var int tmp = i }{ end }", "i", 3, "xxx"},
      {"{ proc bump(v) set v = v + 1 var int local = 5 \"y\" end var int k = 1, keep = 7 }", "{ call bump(k) }",
       "k", 2, "y"},
  };
  for (const Row& row : rows) {
    bool completed = false;
    for (uint64_t n = 0; n < SWEEP_LIMIT && !completed; ++n) {
      SCOPED_TRACE(std::string(row.script) + ": allocation " + std::to_string(n) + " fails");
      Harness h;
      ASSERT_TRUE(h.ok());
      h.run(row.setup);
      int status = 0;
      {
        Failing failing(n, false);
        h.run(row.script);
        completed = !fault_plan.reached;
        status = run_status(h.ctx());
      }
      EXPECT_EQ(h.ctx()->scope, h.outer());
      EXPECT_EQ(h.outer_int("keep"), 7);
      EXPECT_EQ(h.outer_int("local"), -999) << "the body's variable outlived the call";
      if (status == 0) {
        EXPECT_EQ(h.outer_int(row.name), row.whole);
        EXPECT_EQ(h.output(), row.page);
      } else {
        EXPECT_EQ(status, EXIT_RESOURCE_LIMIT);
      }
    }
    EXPECT_TRUE(completed) << "the sweep never reached a run without a failure";
  }
}

#endif

}  // namespace
}  // namespace quib
