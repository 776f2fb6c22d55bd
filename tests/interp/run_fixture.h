// A test with a run begun on a temporary page (the globals made as a run
// makes them) and finished after it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "base/run.h"
#include "driver/run.h"

namespace quib {

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = tmpfile();
    ASSERT_NE(out_, nullptr);
    ASSERT_EQ(run_begin(&ctx_, out_, nullptr, nullptr, run_make_globals()), 1);
  }
  void TearDown() override {
    run_finish(&ctx_, nullptr);
    if (out_) fclose(out_);
  }
  RunContext ctx_{};
  FILE* out_ = nullptr;
};

}  // namespace quib
