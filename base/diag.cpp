// Diagnostics: the debug log writer, the numbered script error reports with
// their counter, and the recursion bound shared by every nesting construct.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "text/lex.h"
#include "text/source.h"

namespace quib {

FILE* debug_log = nullptr;

const char* const MESSAGES[MESSAGE_COUNT + 1] = {
    "",
    "Unexpected Token",
    "Undefined Name",
    "Expected }, Found",
    "Variable is Readonly",
    "Invalid Subscript",
    "Unmatched Quotes",
    "Unable to Open Include File",
    "Comment ({*) not terminated",
    "Nesting Too Deep",
};

void run_log(const char* format, ...) {
  if (!debug_log) return;
  va_list args;
  va_start(args, format);
  int written = vfprintf(debug_log, format, args);
  va_end(args);
  // Flushed at once so the log is complete even if the process dies.
  if ((fflush(debug_log) != 0 || written < 0) && !debug_log_failed) {
    // A log that cannot be written is said once on standard error; the
    // entry gives the run a status of its own for it.
    debug_log_failed = true;
    fprintf(stderr, "quib: the debug log cannot be written: %s\n", strerror(errno));
  }
}

static void write_report(RunContext* ctx, const SourceBuffer* src, const char* detail, int number) {
  const char* name = src->file_name ? src->file_name : (src->file ? "stdin" : "(recorded text)");
  run_log("Error in %s at line %lu, %s : %s\n", name, static_cast<unsigned long>(src->line_number),
          MESSAGES[number], detail ? detail : "");
  ctx->error_count++;
}

// Reports a script error unless the code is not running (the frame skips)
// or the text is a replayed recording (a memory buffer), whose errors were
// reported, if at all, on the pass that read them from the file.
void run_report(RunContext* ctx, const SourceBuffer* src, const char* detail, int number) {
  if (number <= 0 || number > MESSAGE_COUNT) return;
  if (run_stopped(ctx)) return;  // what a stopping run still reads is no script error
  if (ctx->scope && ctx->scope->skip) return;
  if (!src || !src->file) return;
  write_report(ctx, src, detail, number);
}

void run_report_token(RunContext* ctx, const SourceBuffer* src, const Token* tok, int number) {
  size_t length = tok->length > 0 ? static_cast<size_t>(tok->length) : 0;
  text_copy(ctx->text_buf, SCRATCH_SIZE, tok->begin ? tok->begin : "", tok->begin ? length : 0);
  if (tok->code == TK_OPEN_QUOTE) number = MSG_UNMATCHED_QUOTES;
  run_report(ctx, src, ctx->text_buf, number);
}

// The depth limit is reported like any script error. A limit reached while a
// recording is replayed (a recursive procedure always runs from memory)
// would otherwise never be seen, so the first one in a run is reported even
// then; later ones stay silent to keep the log readable.
bool run_enter(RunContext* ctx, const SourceBuffer* src, const char* detail) {
  if (ctx->nesting < MAX_NESTING_DEPTH) {
    ctx->nesting++;
    return true;
  }
  if (ctx->scope && ctx->scope->skip) return false;
  if (src && src->file) {
    write_report(ctx, src, detail, MSG_TOO_DEEP);
  } else if (src && !ctx->depth_reported) {
    write_report(ctx, src, detail, MSG_TOO_DEEP);
  }
  ctx->depth_reported = 1;
  return false;
}

void run_leave(RunContext* ctx) {
  if (ctx->nesting > 0) ctx->nesting--;
}

}  // namespace quib
