// The two output operations through which all page text goes: to the file
// opened by `output` when there is one, else to the run's standard output;
// nothing while the current frame skips.
#include <cstring>

#include "base/run.h"
#include "interp/html_context.h"
#include "interp/interp.h"

namespace quib {

void tmpl_write(RunContext* ctx, const char* text, size_t length) {
  if (length == 0 || (ctx->scope && ctx->scope->skip)) return;
  FILE* target = ctx->redirect ? ctx->redirect : ctx->out;
  // One thread only: the stream lock buys nothing on this hot path.
  if (target) fwrite_unlocked(text, 1, length, target);
  // The context-aware auto-escaping follows every byte the page is given.
  if (ctx->autoescape == AUTOESCAPE_CONTEXT) html_feed(&ctx->html, text, length);
}

void tmpl_write_text(RunContext* ctx, const char* text) { tmpl_write(ctx, text, strlen(text)); }

}  // namespace quib
