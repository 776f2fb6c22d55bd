// The owners at the interpreter's edges (base/owners.h, ScopedFrame) and the
// assertions behind them, which are on in the sanitizer builds: a nesting
// level is left exactly once, whether it was entered or refused at the
// limit; frames pop in the order they were pushed; the shared null is never
// written.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "base/owners.h"
#include "base/strings.h"
#include "driver/run.h"
#include "tests/interp/run_fixture.h"
#include "values/value.h"

namespace quib {
namespace {

class OwnersTest : public RunFixture {};

TEST_F(OwnersTest, NestingLevelsAreLeftOnceWhateverHappened) {
  {
    NestingLevel outer(&ctx_, nullptr, "outer");
    ASSERT_TRUE(outer.ok());
    EXPECT_EQ(ctx_.nesting, 1);
    NestingLevel moved = std::move(outer);  // the level goes with the owner
    EXPECT_EQ(ctx_.nesting, 1);
  }
  EXPECT_EQ(ctx_.nesting, 0);
  ctx_.nesting = MAX_NESTING_DEPTH;
  {
    NestingLevel refused(&ctx_, nullptr, "deep");
    EXPECT_FALSE(refused.ok());
  }
  EXPECT_EQ(ctx_.nesting, MAX_NESTING_DEPTH) << "a refused level leaves nothing";
  ctx_.nesting = 0;
}

TEST_F(OwnersTest, TemporaryValuesAreReleased) {
  TempValue v;
  EXPECT_TRUE(val_is_null(v.get()));
  v->type = VT_TEXT;
  v->indicator = 0;
  v->payload.text = text_dup("owned");  // the sanitizer build reports a leak if this stays
  TempValue moved = std::move(v);
  EXPECT_TRUE(val_is_null(v.get()));
  EXPECT_STREQ(moved->payload.text, "owned");
}

#ifndef NDEBUG
TEST_F(OwnersTest, BrokenInvariantsStopAtTheirAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScopedFrame* first = new ScopedFrame(&ctx_, 0, "first");
        ScopedFrame second(&ctx_, 0, "second");
        first->pop();  // popped under a frame pushed after it
      },
      "frames pop in the order they were pushed");
  EXPECT_DEATH(val_set_null(const_cast<ScriptValue*>(val_shared_null())), "the shared null is never written");
}
#endif

}  // namespace
}  // namespace quib
