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

// A new block for a frame whose name has `length` bytes; null when memory
// runs out.
static ScopeFrame* new_frame(size_t length) {
  size_t room = length + 1 > LEAST_NAME_ROOM ? length + 1 : LEAST_NAME_ROOM;
  auto* frame = static_cast<ScopeFrame*>(malloc(sizeof(ScopeFrame) + room));
  if (frame) frame->name_room = static_cast<uint32_t>(room);
  return frame;
}

// The name copied into a kept frame's room, byte by byte as far as the
// NUL: the names of frames are short, and a push of the same few frames
// again and again is the rule. False when the name does not fit.
static bool copy_name(ScopeFrame* frame, const char* name) {
  char* stored = reinterpret_cast<char*>(frame + 1);
  for (uint32_t i = 0; i < frame->name_room; ++i) {
    stored[i] = name[i];
    if (name[i] == '\0') return true;
  }
  return false;
}

// The new current frame's record, its name already stored after it.
[[gnu::always_inline]] static inline void enter(RunContext* ctx, ScopeFrame* frame, int16_t kind) {
  ScopeFrame* parent = ctx->scope;
  frame->parent = parent;
  frame->skip = parent ? parent->skip : 0;
  frame->base_skip = frame->skip;
  frame->variables = nullptr;
  frame->procedures = nullptr;
  frame->kind = kind;
  frame->statement_handle = nullptr;
  frame->parked_connection = nullptr;
  frame->name = reinterpret_cast<char*>(frame + 1);
  ctx->scope = frame;
}

// run_push_frame without a kept frame that takes the name: out of line, so
// that the usual push saves no registers for it.
[[gnu::noinline]] static int16_t push_new(RunContext* ctx, int16_t kind, const char* name) {
  size_t length = strlen(name);
  ScopeFrame* frame = new_frame(length);  // the newest kept frame, if any, stays kept
  if (!frame) return 0;
  memcpy(frame + 1, name, length + 1);
  enter(ctx, frame, kind);
  return 1;
}

int16_t run_push_frame(RunContext* ctx, int16_t kind, const char* name) {
  if (!name) name = "";
  ScopeFrame* frame = ctx->spare_frames;
  if (frame == nullptr || !copy_name(frame, name)) return push_new(ctx, kind, name);
  ctx->spare_frames = frame->parent;
  --ctx->spare_frame_count;
  enter(ctx, frame, kind);
  return 1;
}

// Pops the current frame unless it is the root; its variables and
// procedures go with it.
int16_t run_pop_frame(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  if (!frame || !frame->parent) return 1;
  ctx->scope = frame->parent;
  if (frame->variables != nullptr) sym_destroy_variables(&frame->variables);
  if (frame->procedures != nullptr) sym_destroy(frame->procedures, proc_entry_release);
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
