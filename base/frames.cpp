// Scope frames: one heap block per active block (loop, call, query, body),
// the record followed by its name, chained to the root through `parent`.
// A popped frame is kept for reuse (up to SPARE_FRAMES of them) until the
// run ends.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "text/symbols.h"

namespace quib {

// The name room of a new frame: most names (loops, procedures, the empty
// name of a body) fit, so a kept frame can serve the next push.
constexpr size_t LEAST_NAME_ROOM = 40;

// A block for a frame whose name has `length` bytes: a kept one when the
// newest kept frame has room, else a new one; null when memory runs out.
static ScopeFrame* frame_block(RunContext* ctx, size_t length) {
  ScopeFrame* spare = ctx->spare_frames;
  if (spare && length < spare->name_room) {
    ctx->spare_frames = spare->parent;
    --ctx->spare_frame_count;
    return spare;
  }
  size_t room = length + 1 > LEAST_NAME_ROOM ? length + 1 : LEAST_NAME_ROOM;
  auto* frame = static_cast<ScopeFrame*>(malloc(sizeof(ScopeFrame) + room));
  if (frame) frame->name_room = static_cast<uint32_t>(room);
  return frame;
}

int16_t run_push_frame(RunContext* ctx, int16_t kind, const char* name) {
  if (!name) name = "";
  size_t length = strlen(name);
  ScopeFrame* frame = frame_block(ctx, length);
  if (!frame) return 0;
  char* stored = reinterpret_cast<char*>(frame + 1);
  memcpy(stored, name, length + 1);
  ScopeFrame* parent = ctx->scope;
  frame->parent = parent;
  frame->skip = parent ? parent->skip : 0;
  frame->base_skip = frame->skip;
  frame->variables = nullptr;
  frame->procedures = nullptr;
  frame->kind = kind;
  frame->statement_handle = nullptr;
  frame->parked_connection = nullptr;
  frame->name = stored;
  ctx->scope = frame;
  return 1;
}

// Pops the current frame unless it is the root; its variables and
// procedures go with it.
int16_t run_pop_frame(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  if (!frame || !frame->parent) return 1;
  ctx->scope = frame->parent;
  sym_destroy_variables(&frame->variables);
  sym_destroy(frame->procedures, proc_entry_release);
  if (ctx->spare_frame_count < SPARE_FRAMES) {
    frame->parent = ctx->spare_frames;
    ctx->spare_frames = frame;
    ++ctx->spare_frame_count;
  } else {
    free(frame);
  }
  return 1;
}

void run_free_spare_frames(RunContext* ctx) {
  while (ScopeFrame* frame = ctx->spare_frames) {
    ctx->spare_frames = frame->parent;
    free(frame);
  }
  ctx->spare_frame_count = 0;
}

}  // namespace quib
