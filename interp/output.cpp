// The two output operations through which all page text goes: to the file
// opened by `output` when there is one, else to the run's standard output;
// nothing while the current frame skips or the run is stopping.
//
// A write that fails is never passed over: on standard output (a full disk,
// a closed stream, a client that went away) it stops the run with
// EXIT_OUTPUT_FAILED; on an `output` file it sets `error`, drops the page
// text up to the next `output` directive and gives the run that status at
// its end. tmpl_flush and tmpl_close_redirect check the buffered rest.
#include <cerrno>
#include <cstring>

#include "base/run.h"
#include "interp/html_context.h"
#include "interp/interp.h"

namespace quib {

// The `output` file failed with errno `err`: it is closed and dropped.
static void redirect_failed(RunContext* ctx, int err) {
  fclose(ctx->redirect);
  ctx->redirect = nullptr;
  ctx->redirect_failed = 1;
  run_fail_later(ctx, EXIT_OUTPUT_FAILED, "Error: the output file could not be written: %s", strerror(err));
}

static void out_failed(RunContext* ctx, int err) {
  if (err == EPIPE)
    run_stop(ctx, EXIT_OUTPUT_FAILED, "Error: the client went away (%s)", strerror(err));
  else
    run_stop(ctx, EXIT_OUTPUT_FAILED, "Error: the page could not be written: %s", strerror(err));
}

// The longest piece written a byte at a time (see write_to).
constexpr size_t SHORT_PIECE = 24;

static void write_slowly(RunContext* ctx, FILE* target, const char* text, size_t length);

// Writes to `target`, the `output` file or the page stream. The usual case
// inline: within the output limit, no escaping state to keep, and room in
// the stream's buffer for a short piece, copied a byte at a time (cheaper
// than the call).
static inline void write_to(RunContext* ctx, FILE* target, const char* text, size_t length) {
#ifdef __GLIBC__
  const int64_t after = ctx->output_bytes + static_cast<int64_t>(length);
  if (target && (ctx->limits.output_bytes <= 0 || after <= ctx->limits.output_bytes) &&
      ctx->autoescape != AUTOESCAPE_CONTEXT && length <= 16 &&
      static_cast<size_t>(target->_IO_write_end - target->_IO_write_ptr) >= length) {
    ctx->output_bytes = after;
    char* out = target->_IO_write_ptr;
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    target->_IO_write_ptr = out + length;
    return;
  }
#endif
  write_slowly(ctx, target, text, length);
}

// write_to's general path.
[[gnu::noinline]] static void write_slowly(RunContext* ctx, FILE* target, const char* text, size_t length) {
  if (!target) return;
  ctx->output_bytes += static_cast<int64_t>(length);
  if (ctx->limits.output_bytes > 0 && ctx->output_bytes > ctx->limits.output_bytes) {
    run_stop(ctx, EXIT_RESOURCE_LIMIT, "Error: the output limit of %lld bytes was reached",
             static_cast<long long>(ctx->limits.output_bytes));
    return;
  }
  // One thread only: the stream lock buys nothing on this hot path.
  // The context-aware auto-escaping follows every byte the page is given.
  if (ctx->autoescape == AUTOESCAPE_CONTEXT) html_feed(&ctx->html, text, length);
  int err = 0;
#ifdef __GLIBC__
  // Room in the stream's buffer: copy straight in, which is what fwrite
  // would do after its checks. A line-buffered or unbuffered stream never
  // shows room here (its write end stays at the write pointer), so every
  // byte of it takes the calls below.
  if (static_cast<size_t>(target->_IO_write_end - target->_IO_write_ptr) >= length) {
    memcpy(target->_IO_write_ptr, text, length);
    target->_IO_write_ptr += length;
    return;
  }
#endif
  if (length <= SHORT_PIECE) {
    // Most pieces are a few bytes (a number, a blank, a tag): put them
    // through the stream's buffer a byte at a time, which costs a few
    // instructions a byte against a hundred for each fwrite call. A failed
    // flush shows as EOF at the byte that needed it, as fwrite's short count
    // would have shown it for the piece.
    size_t i = 0;
    while (i < length && putc_unlocked(text[i], target) != EOF) ++i;
    if (i == length) return;
    err = errno;
  } else {
    if (fwrite_unlocked(text, 1, length, target) == length) return;
    err = errno;
  }
  if (target == ctx->redirect)
    redirect_failed(ctx, err);
  else
    out_failed(ctx, err);
}

void tmpl_write(RunContext* ctx, const char* text, size_t length) {
  if (length == 0 || (ctx->scope && ctx->scope->skip) || run_stopped(ctx) || ctx->redirect_failed) return;
  write_to(ctx, ctx->redirect ? ctx->redirect : ctx->out, text, length);
}

void tmpl_write_page(RunContext* ctx, const char* text, size_t length) {
  if (length == 0 || run_stopped(ctx)) return;
  write_to(ctx, ctx->out, text, length);
}

void tmpl_write_text(RunContext* ctx, const char* text) { tmpl_write(ctx, text, strlen(text)); }

bool tmpl_flush(RunContext* ctx) {
  if (ctx->redirect && fflush(ctx->redirect) != 0) redirect_failed(ctx, errno);
  if (ctx->out && !run_stopped(ctx) && fflush(ctx->out) != 0) out_failed(ctx, errno);
  return !run_stopped(ctx);
}

void tmpl_close_redirect(RunContext* ctx) {
  ctx->redirect_failed = 0;
  if (!ctx->redirect) return;
  FILE* file = ctx->redirect;
  ctx->redirect = nullptr;
  if (fclose(file) != 0)
    run_fail_later(ctx, EXIT_OUTPUT_FAILED, "Error: the output file could not be written: %s", strerror(errno));
}

}  // namespace quib
