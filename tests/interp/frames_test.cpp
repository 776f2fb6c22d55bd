// Scope frames pushed and popped (base/frames.cpp): a kept frame serves the
// next push whatever name it held before, a name too long for its room gets
// a new block while the kept one stays kept, and every frame starts with
// the enclosing frame's skip and nothing of its last use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/run.h"
#include "driver/run.h"
#include "tests/interp/run_fixture.h"
#include "text/lex.h"
#include "text/symbols.h"

namespace quib {
namespace {

class FramesTest : public RunFixture {};

TEST_F(FramesTest, KeptFramesTakeEachNameAndStartEmpty) {
  ScopeFrame* root = ctx_.scope;
  const std::string room_full(39, 'r');   // fills the least room with its NUL
  const std::string too_long(40, 'x');    // one byte more than that room
  const std::string longer(100, 'y');
  struct Step {
    const char* name;
    bool reuses;  // the kept frame of the last pop serves this push
  } steps[] = {
      {"add", false}, {"", true}, {room_full.c_str(), true}, {"w", true},
      {too_long.c_str(), false}, {nullptr, true}, {longer.c_str(), false}, {"add", true},
  };
  ScopeFrame* last = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name ? step.name : "(null)");
    ASSERT_EQ(run_push_frame(&ctx_, KW_CALL, step.name), 1);
    ScopeFrame* frame = ctx_.scope;
    if (last != nullptr && step.reuses) {
      EXPECT_EQ(frame, last);
    }
    EXPECT_STREQ(frame->name, step.name ? step.name : "");
    EXPECT_EQ(frame->parent, root);
    EXPECT_EQ(frame->kind, KW_CALL);
    EXPECT_EQ(frame->variables, nullptr);
    EXPECT_EQ(frame->procedures, nullptr);
    EXPECT_EQ(frame->skip, 0);
    // Leave something behind for the next use of the block to forget.
    frame->variables = sym_create(VARIABLE_PAYLOAD);
    ASSERT_NE(sym_insert(frame->variables, "n"), nullptr);
    frame->skip = 1;
    ASSERT_EQ(run_pop_frame(&ctx_), 1);
    EXPECT_EQ(ctx_.scope, root);
    // A block too small for the name stays kept under the new one.
    if (!step.reuses && last != nullptr) {
      EXPECT_EQ(ctx_.spare_frames->parent, last);
    }
    last = frame;
  }
}

TEST_F(FramesTest, AFrameTakesItsParentsSkipAndAtMostSoManyAreKept) {
  ctx_.scope->skip = 1;
  ScopeFrame* frames[SPARE_FRAMES + 2];
  for (ScopeFrame*& frame : frames) {
    ASSERT_EQ(run_push_frame(&ctx_, 0, "loop"), 1);
    frame = ctx_.scope;
    EXPECT_EQ(frame->skip, 1);
    EXPECT_EQ(frame->base_skip, 1);
  }
  for (size_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) ASSERT_EQ(run_pop_frame(&ctx_), 1);
  EXPECT_EQ(ctx_.spare_frame_count, SPARE_FRAMES);
  ctx_.scope->skip = 0;
  // The innermost ones were kept, the two outermost freed; the last kept
  // is the first reused, and so on inward.
  for (uint32_t i = 0; i < SPARE_FRAMES; ++i) {
    ASSERT_EQ(run_push_frame(&ctx_, 0, ""), 1);
    EXPECT_EQ(ctx_.scope, frames[i + 2]);
    EXPECT_EQ(ctx_.scope->skip, 0);
  }
  EXPECT_EQ(ctx_.spare_frame_count, 0u);
  for (uint32_t i = 0; i < SPARE_FRAMES; ++i) ASSERT_EQ(run_pop_frame(&ctx_), 1);
  EXPECT_EQ(run_pop_frame(&ctx_), 1);  // the root stays
  EXPECT_NE(ctx_.scope, nullptr);
  EXPECT_EQ(ctx_.scope->parent, nullptr);
}

}  // namespace
}  // namespace quib
