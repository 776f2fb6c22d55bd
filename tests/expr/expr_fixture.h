// Shared helpers for the expression tests: a run context made by the run
// driver (keyword table, root frame with the built-in globals) with the
// debug log in a temporary file, and evaluation of an expression written as
// script text read through a file buffer, so that reports are made and
// counted as they are for a script.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/run.h"
#include "expr/expr.h"
#include "text/lex.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"
#include "tests/stream_text.h"

namespace quib::testing {

// What evaluating one expression gave.
struct Outcome {
  int16_t status = 0;
  uint16_t type = 0;
  bool is_null = false;
  std::string text;        // the value rendered as text ("" for null)
  int64_t indicator = 0;   // the element count of an array
  std::string next;        // text of the token left current ("" at the end)
  uint32_t errors = 0;     // reports made while evaluating
};

class ExprContext {
 public:
  ExprContext() {
    saved_log_ = debug_log;
    debug_log = tmpfile();
    ok_ = run_begin(&ctx_, stdout, nullptr, nullptr, run_make_globals()) == 1;
  }
  ~ExprContext() {
    if (ok_) {
      FILE* log = debug_log;
      debug_log = nullptr;  // the final error count is not part of a test's log
      run_finish(&ctx_, nullptr);
      debug_log = log;
    }
    if (debug_log) fclose(debug_log);
    debug_log = saved_log_;
  }
  ExprContext(const ExprContext&) = delete;
  ExprContext& operator=(const ExprContext&) = delete;

  RunContext* get() { return &ctx_; }
  bool ok() const { return ok_; }

  // Everything written to the debug log so far.
  std::string log() const { return stream_text(debug_log); }

  // Evaluates the expression `text` (expr_eval, or expr_eval_list entered on
  // a leading `=` when `as_list`).
  Outcome eval(const std::string& text, bool as_list = false) {
    Outcome o;
    ScriptValue v;
    val_set_null(&v);
    uint32_t before = ctx_.error_count;
    with_source((as_list ? "= " : "") + text, [&](SourceBuffer* src, Token* tok) {
      if (as_list) {
        expr_eval_list(&ctx_, src, tok, &v);
        o.status = 1;
      } else {
        o.status = expr_eval(&ctx_, src, tok, &v);
      }
      o.next = tok->code == TK_END ? "" : std::string(lex_token_view(*tok));
    });
    o.errors = ctx_.error_count - before;
    o.type = v.type;
    o.is_null = val_is_null(&v);
    o.indicator = v.indicator;
    if (v.type != VT_ARRAY) {
      char buf[RENDER_BUF_SIZE];
      o.text = val_render(&v, buf);
    } else {
      val_join(&ctx_, &v);
      o.text = val_is_null(&v) ? "<null>" : v.payload.text;
      o.text = "[" + o.text + "]";
    }
    val_free(&v);
    return o;
  }

  // Declares (or replaces) the root variable `name` with the value of the
  // list operand `text`, e.g. define("a", "{1, 2, 3}").
  void define(const char* name, const std::string& text) {
    auto* entry = static_cast<VariableEntry*>(sym_find(ctx_.scope->variables, name));
    if (entry) {
      val_free(&entry->value);
    } else {
      entry = static_cast<VariableEntry*>(sym_insert(ctx_.scope->variables, name));
    }
    ASSERT_NE(entry, nullptr);
    entry->flags = 0;
    val_set_null(&entry->value);
    with_source("= " + text, [&](SourceBuffer* src, Token* tok) {
      expr_eval_list(&ctx_, src, tok, &entry->value);
    });
  }

  // Runs `body` over a file buffer holding `text`, with the first token read.
  template <typename F>
  void with_source(const std::string& text, F body) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    SourceOwner src(src_create(f, 256));
    ASSERT_TRUE(src);
    ASSERT_NE(src_next_line(src.get()), nullptr);
    Token tok{};
    lex_next(&ctx_, src.get(), &tok);
    body(src.get(), &tok);
  }

 private:
  RunContext ctx_{};
  bool ok_ = false;
  FILE* saved_log_ = nullptr;
};

// Fixture base for the expression suites.
class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run.ok()); }
  Outcome eval(const std::string& text) { return run.eval(text); }
  ExprContext run;
};

// A row of a table of expressions with their rendered results.
struct EvalRow {
  const char* expr;
  const char* expected;  // rendered value; "" for null
  bool is_null;
  const char* why;
};

inline void check_rows(ExprContext& run, const EvalRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const EvalRow& r = rows[i];
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    Outcome o = run.eval(r.expr);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.is_null, r.is_null);
    EXPECT_EQ(o.text, r.expected);
    EXPECT_EQ(o.next, "") << "expression not read to its end";
    EXPECT_EQ(o.errors, 0u);
  }
}

}  // namespace quib::testing
