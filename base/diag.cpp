// Diagnostics: the debug log writer (plain and escaped), the log's opening
// with its lock, the numbered script error reports with their counter, the
// error lines on standard error for the server's log, and the recursion bound
// shared by every nesting construct.
//
// Text that a request or a script supplies (names, values, token texts)
// reaches the log and standard error only through the escaping writer, so a
// line feed in a requested name can never forge a line of the engine's own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "base/settings.h"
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
    "Wrong Number of Arguments",
    "Refused by Site Setting",
    "Invalid Header",
    "Block Not Closed",
    "No Block to End",
};

// A write to the log that failed (`ok` false) is said once on standard
// error; the entry gives the run a status of its own for it.
static void log_written(bool ok) {
  if (ok || debug_log_failed) return;
  debug_log_failed = true;
  fprintf(stderr, "quib: the debug log cannot be written: %s\n", strerror(errno));
}

void run_log(const char* format, ...) {
  if (!debug_log) return;
  va_list args;
  va_start(args, format);
  int written = vfprintf(debug_log, format, args);
  va_end(args);
  // Flushed at once so the log is complete even if the process dies.
  log_written(fflush(debug_log) == 0 && written >= 0);
}

// Writes `text` with every control character but the tab as \xNN.
static void put_escaped(FILE* f, const char* text) {
  if (!text) text = "(null)";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t') || c == 0x7f) fprintf(f, "\\x%02x", c);
    else putc(c, f);
  }
}

// The formatter behind the escaping writers: the format is written as it
// is, %s arguments escaped, and the few numeric conversions the engine's
// messages use passed to fprintf one at a time.
static void vwrite_escaped(FILE* f, const char* format, va_list args) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      putc(*p, f);
      continue;
    }
    ++p;
    bool is_long = *p == 'l', is_size = *p == 'z';
    if (is_long || is_size) ++p;
    switch (*p) {
      case '%': putc('%', f); break;
      case 's': put_escaped(f, va_arg(args, const char*)); break;
      case 'd':
        if (is_long) fprintf(f, "%ld", va_arg(args, long));
        else fprintf(f, "%d", va_arg(args, int));
        break;
      case 'u':
        if (is_long) fprintf(f, "%lu", va_arg(args, unsigned long));
        else if (is_size) fprintf(f, "%zu", va_arg(args, size_t));
        else fprintf(f, "%u", va_arg(args, unsigned));
        break;
      case '\0': return;         // a lone '%' at the end
      default: putc(*p, f); break;  // not a conversion this writer knows
    }
  }
}

void run_log_escaped(const char* format, ...) {
  if (!debug_log) return;
  va_list args;
  va_start(args, format);
  vwrite_escaped(debug_log, format, args);
  va_end(args);
  log_written(fflush(debug_log) == 0 && !ferror(debug_log));
}

// run_error_line with the line given; `src` null: the file being run.
static void verror_line(const RunContext* ctx, const SourceBuffer* src, const uint32_t* line, const char* format,
                        va_list args) {
  if (!ctx || !ctx->settings || !ctx->settings->stderr_errors) return;
  if (!src || !src_is_file(src)) src = ctx->current_file;
  fputs("quib: ", stderr);
  if (src) {
    put_escaped(stderr, src->file_name ? src->file_name : "stdin");
    fprintf(stderr, ":%lu: ", static_cast<unsigned long>(line ? *line : src->line_number));
  }
  vwrite_escaped(stderr, format, args);
  putc('\n', stderr);
  fflush(stderr);
}

void run_error_line(const RunContext* ctx, const SourceBuffer* src, const char* format, ...) {
  va_list args;
  va_start(args, format);
  verror_line(ctx, src, nullptr, format, args);
  va_end(args);
}

static void error_line_at(const RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  verror_line(ctx, src, src && src_is_file(src) ? &line : nullptr, format, args);
  va_end(args);
}

void run_say(const char* format, ...) {
  fputs("quib: ", stderr);
  va_list args;
  va_start(args, format);
  vwrite_escaped(stderr, format, args);
  va_end(args);
  putc('\n', stderr);
  fflush(stderr);
}

// The lock is taken before the file is emptied: a run that waits for it
// never truncates a log another run is still writing.
bool run_log_open(const char* path, bool exclusive) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  int fd = open(path, flags, 0666);
  if (fd < 0) return false;
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0 || ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  FILE* log = fdopen(fd, "w");
  if (!log) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  debug_log = log;
  return true;
}

// Closing the stream releases the lock.
void run_log_close() {
  if (!debug_log) return;
  log_written(fclose(debug_log) == 0);
  debug_log = nullptr;
}

static void write_report_at(RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* detail,
                            int number) {
  const char* name = src->file_name ? src->file_name : (src_is_file(src) ? "stdin" : "(recorded text)");
  run_log_escaped("Error in %s at line %lu, %s : %s\n", name, static_cast<unsigned long>(line),
                  MESSAGES[number], detail ? detail : "");
  error_line_at(ctx, src_is_file(src) ? src : nullptr, line, "%s : %s", MESSAGES[number], detail ? detail : "");
  ctx->error_count++;
}

static void write_report(RunContext* ctx, const SourceBuffer* src, const char* detail, int number) {
  write_report_at(ctx, src, src->line_number, detail, number);
}

// Reports a script error unless the code is not running (the frame skips)
// or the text is a replayed recording (a memory buffer), whose errors were
// reported, if at all, on the pass that read them from the file.
void run_report(RunContext* ctx, const SourceBuffer* src, const char* detail, int number) {
  if (number <= 0 || number > MESSAGE_COUNT) return;
  if (run_stopped(ctx)) return;  // what a stopping run still reads is no script error
  if (ctx->scope && ctx->scope->skip) return;
  if (!src || !src_is_file(src)) return;
  write_report(ctx, src, detail, number);
}

void run_report_line(RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* detail, int number) {
  if (number <= 0 || number > MESSAGE_COUNT) return;
  if (ctx->scope && ctx->scope->skip) return;
  if (!src || !src_is_file(src)) return;
  write_report_at(ctx, src, line, detail, number);
}

void run_report_structure(RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* detail,
                          int number) {
  if (number <= 0 || number > MESSAGE_COUNT) return;
  if (!src || !src_is_file(src)) return;
  write_report_at(ctx, src, line, detail, number);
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
  if (src && src_is_file(src)) {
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
