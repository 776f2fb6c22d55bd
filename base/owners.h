// Move-only owners at the edges of the interpreter, so that release is the
// owner's job and not every path's: a nesting level entered with run_enter,
// and a temporary value released with val_free. (A pushed frame has
// ScopedFrame in base/run.h, an open source buffer SourceOwner in
// text/source.h.) Records stay plain: an owner holds a record.
#pragma once
#include <utility>

#include "base/run.h"
#include "values/value.h"

namespace quib {

// One level of nesting: entered on construction (run_enter, which reports a
// depth past the limit), left on destruction when it was entered.
class NestingLevel {
 public:
  NestingLevel(RunContext* ctx, const SourceBuffer* src, const char* detail)
      : ctx_(ctx), entered_(run_enter(ctx, src, detail)) {}
  // Takes over a level the caller has already entered.
  static NestingLevel adopt(RunContext* ctx) { return NestingLevel(ctx); }
  NestingLevel(NestingLevel&& o) noexcept : ctx_(o.ctx_), entered_(std::exchange(o.entered_, false)) {}
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  NestingLevel& operator=(NestingLevel&&) = delete;
  ~NestingLevel() {
    if (entered_) run_leave(ctx_);
  }
  bool ok() const { return entered_; }

 private:
  explicit NestingLevel(RunContext* ctx) : ctx_(ctx), entered_(true) {}
  RunContext* ctx_;
  bool entered_;
};

// A temporary value, null on construction, released on destruction.
class TempValue {
 public:
  TempValue() { val_set_null(&v_); }
  TempValue(TempValue&& o) noexcept : v_(o.v_) { val_set_null(&o.v_); }
  TempValue(const TempValue&) = delete;
  TempValue& operator=(const TempValue&) = delete;
  TempValue& operator=(TempValue&&) = delete;
  ~TempValue() { val_free(&v_); }
  ScriptValue* get() { return &v_; }
  ScriptValue* operator->() { return &v_; }

 private:
  ScriptValue v_;
};

}  // namespace quib
