// Scope frames: one heap block per active block (loop, call, query, body),
// the record followed by its name, chained to the root through `parent`.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "text/symbols.h"

namespace quib {

int16_t run_push_frame(RunContext* ctx, int16_t kind, const char* name) {
  if (!name) name = "";
  size_t length = strlen(name);
  auto* frame = static_cast<ScopeFrame*>(malloc(sizeof(ScopeFrame) + length + 1));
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
  free(frame);
  return 1;
}

}  // namespace quib
