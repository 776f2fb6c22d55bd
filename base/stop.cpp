// Stopping a run: the failures the page cannot show (a write of the page
// that failed, a client that went away, memory or a run limit exhausted)
// end the run with a line in the log, a line on standard error and an exit
// status of their own. Used by the output path, the interpreter's loops and
// the database layer, which stop work as soon as run_stopped says so.
#include <cstdarg>
#include <cstdio>

#include "base/run.h"

namespace quib {

bool debug_log_failed = false;

// One line to the log (when it is on) and to standard error.
static void tell(const char* format, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  run_log("%s\n", line);
  fprintf(stderr, "quib: %s\n", line);
}

void run_stop(RunContext* ctx, int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tell(format, args);
  va_end(args);
  ctx->error_flag = 1;
  if (ctx->stop_status == 0) ctx->stop_status = status;
}

void run_fail_later(RunContext* ctx, int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tell(format, args);
  va_end(args);
  ctx->error_flag = 1;
  if (ctx->deferred_status == 0) ctx->deferred_status = status;
}

int run_status(const RunContext* ctx) {
  return ctx->stop_status != 0 ? ctx->stop_status : ctx->deferred_status;
}

}  // namespace quib
