// Stopping a run: the failures the page cannot show (a write of the page
// that failed, a client that went away, memory or a run limit exhausted)
// end the run with a line in the log, a line on standard error and an exit
// status of their own. Used by the output path, the interpreter's loops and
// the database layer, which stop work as soon as run_stopped says so.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/run.h"

namespace quib {

bool debug_log_failed = false;
bool (*run_client_gone)() = nullptr;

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

bool run_stop_for_memory(RunContext* ctx) {
  if (mem_state.limit_reached)
    run_stop(ctx, EXIT_RESOURCE_LIMIT, "Error: the memory limit of %lld bytes was reached",
             static_cast<long long>(ctx->limits.memory_bytes));
  else
    run_stop(ctx, EXIT_RESOURCE_LIMIT, "Error: memory allocation failed");
  return true;
}

void run_say_out_of_memory() {
  if (mem_state.limit_reached) {
    char line[128];
    snprintf(line, sizeof line, "Error: the memory limit of %lld bytes was reached",
             static_cast<long long>(mem_state.limit));
    run_log("%s\n", line);
    fprintf(stderr, "quib: %s\n", line);
  } else {
    run_log("Error: memory allocation failed\n");
    fprintf(stderr, "quib: Error: memory allocation failed\n");
  }
}

void run_apply_limits(RunContext* ctx) {
  ctx->deadline_ns = ctx->limits.time_ms > 0 ? clock_monotonic_ns() + ctx->limits.time_ms * 1000000 : 0;
  mem_set_limit(ctx->limits.memory_bytes > 0 ? static_cast<size_t>(ctx->limits.memory_bytes) : 0);
}

void run_check_limits(RunContext* ctx) {
  if (ctx->stop_status != 0) return;
  if (ctx->limits.steps > 0 && ctx->steps >= ctx->limits.steps)
    run_stop(ctx, EXIT_RESOURCE_LIMIT, "Error: the step limit of %lld was reached",
             static_cast<long long>(ctx->limits.steps));
  else if (ctx->deadline_ns != 0 && clock_monotonic_ns() >= ctx->deadline_ns)
    run_stop(ctx, EXIT_RESOURCE_LIMIT, "Error: the time limit of %lld ms was reached",
             static_cast<long long>(ctx->limits.time_ms));
  else if (run_client_gone && run_client_gone())
    run_stop(ctx, EXIT_OUTPUT_FAILED, "Error: the client went away (the request was aborted)");
}

int run_status(RunContext* ctx) {
  (void)run_stopped(ctx);  // an allocation that failed since the last step
  return ctx->stop_status != 0 ? ctx->stop_status : ctx->deferred_status;
}

}  // namespace quib
