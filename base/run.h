// The run context: one RunContext per run with its chain of ScopeFrames,
// and the diagnostics (the debug log writer, the numbered script error
// reports with their counter, and the recursion bound). The bottom unit of
// the engine: every subsystem may include it; it includes only values/.
//
// Every interpreter operation takes the RunContext first. Frames are pushed
// and popped in strict nesting; ScopedFrame is the RAII owner that pops only
// a frame it actually pushed. The debug log is the one process-wide mutable
// global; everything else travels in the context.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstdio>

#include "base/html_state.h"
#include "base/include_files.h"
#include "base/mem.h"
#include "values/value.h"

namespace quib {

struct DbSession;
struct RunSettings;
struct SourceBuffer;
struct SymbolTable;
struct Token;
struct WebSession;

// ODBC handles, kept opaque here (SQLHANDLE is a void pointer in unixODBC);
// only db/ includes the ODBC headers.
using SqlHandle = void*;

constexpr size_t SCRATCH_SIZE = 257;  // name_buf and text_buf: 256 characters and a NUL
// The first line buffer of a script or include file (src_open); it grows
// for longer lines.
constexpr uint32_t SCRIPT_LINE_SIZE = 256;

// Recursion bounds that keep a hostile or runaway script from exhausting the
// process stack: nested blocks, includes, expression nesting and procedure
// calls each count one level. Far above anything a page needs.
constexpr int32_t MAX_NESTING_DEPTH = 1000;

// What one run may use; reaching a limit stops the run (EXIT_RESOURCE_LIMIT),
// except the array limit, which makes the declaration a script error. 0 is
// no limit. The operator sets them through the environment (driver/limits.cpp).
struct RunLimits {
  int64_t time_ms;         // wall-clock time from the start of the run
  int64_t memory_bytes;    // bytes the engine holds at once (counted at the allocator seam)
  int64_t output_bytes;    // page bytes written, standard output and `output` files together
  int64_t array_elements;  // elements of one declared array
  int64_t steps;           // statements and text pieces run; no setting, for tests only
};
constexpr RunLimits DEFAULT_LIMITS = {30 * 1000, 256LL << 20, 64LL << 20, 1000 * 1000, 0};
// The limits other than steps are looked at every POLL_STEPS steps.
constexpr int64_t POLL_STEPS = 256;

struct ScopeFrame {
  ScopeFrame* parent;          // enclosing frame; null for the root
  int16_t skip;                // nonzero: parse only, no effects, no reports
  int16_t base_skip;           // the skip state to fall back to
  SymbolTable* variables;      // made on demand; the root's is the globals table
  SymbolTable* procedures;     // made at the first definition
  int16_t kind;                // code of the opening token, 0 for a body frame
  SqlHandle statement_handle;  // the frame's open ODBC statement, or null
  SqlHandle parked_connection; // a replaced connection released with the statement
  const char* name;            // stored in the same block after the record
  uint32_t name_room;          // bytes the block holds for the name
};

// Popped frames kept for the next pushes (base/frames.cpp): a procedure call
// pushes two frames, and a loop one a pass.
constexpr uint32_t SPARE_FRAMES = 8;

// Where a plain name last resolved (interp/vars.cpp), one per slot of the
// names' change counters (text/symbols.h): right while the counter of the
// name's slot still equals `changes`.
struct NameMemo {
  uint64_t changes;   // the slot's change counter when stored
  const char* name;   // the entry's stored name; null: empty
  void* entry;        // the VariableEntry
  ScopeFrame* frame;  // the frame whose table holds it (in the chain while the memo is right)
};
constexpr size_t NAME_MEMO_SLOTS = 64;

struct RunContext {
  FILE* out;
  SqlHandle env_handle;
  SqlHandle connection_handle;
  char* connect_string;
  char* identifier_quote;
  int32_t identifier_quote_length;
  SymbolTable* request_vars;
  int16_t empty_flag;
  int64_t empty_indicator;
  int16_t error_flag;
  char name_buf[SCRATCH_SIZE];
  char text_buf[SCRATCH_SIZE];
  ScopeFrame* scope;
  ScopeFrame* spare_frames;    // popped frames for reuse, chained through `parent`; freed by run_free_spare_frames
  uint32_t spare_frame_count;
  int32_t include_depth;
  ScriptValue env_value;
  uint32_t error_count;
  FILE* redirect;
  char rows_text[16];
  int32_t nesting;             // current recursion depth, bounded by MAX_NESTING_DEPTH
  int16_t depth_reported;      // the depth limit has been reported once in this run
  int32_t stop_status;         // nonzero: the run is stopping with this exit status
  int32_t deferred_status;     // exit status of a failure the run went on after (an `output` file)
  int16_t redirect_failed;     // the `output` file failed: page text is dropped until the next `output`
  RunLimits limits;
  int64_t deadline_ns;         // monotonic time (clock_monotonic_ns) at which the time limit is reached; 0: none
  int64_t steps;               // steps taken so far (run_poll)
  int64_t output_bytes;        // page bytes written so far
  // Set only by code that links the engine for testing (the fuzz targets),
  // never by the entry or anything a request reaches: `shell`, `output`,
  // `connect` and `include` of an absolute path then do nothing but set
  // `error` (an include is reported as not opening).
  int16_t sandboxed;
  const RunSettings* settings; // the operator's switches; null: the engine's defaults
  const SourceBuffer* current_file;  // the script or include file being run, for error lines
  int16_t headers_ended;       // `header_end` wrote the blank line that ends the header block
  DbSession* db;               // the database layer's state of the run (db/session.h), made on demand
  int16_t autoescape;          // AUTOESCAPE_*: how expression values reach the page
  HtmlState html;              // the page's HTML context, followed in AUTOESCAPE_CONTEXT
  WebSession* web_session;     // the page's session from `session_start` on; null before
  NameMemo name_memo[NAME_MEMO_SLOTS];  // plain names' last resolutions, by name
  IncludeFiles include_files;  // the files `include` read in this run, kept for the next includes
};

// Auto-escaping of expression directives' values, switched on for the rest
// of the run by the `autoescape` statement or the QUIB_AUTOESCAPE setting.
constexpr int16_t AUTOESCAPE_OFF = 0;
constexpr int16_t AUTOESCAPE_HTML = 1;     // every unmarked value HTML-escaped
constexpr int16_t AUTOESCAPE_CONTEXT = 2;  // escaped for the HTML context it lands in
// Exit statuses of a run that could not do its job (0: the page was written;
// EXIT_SCRIPT_NOT_FOUND, 101, is the entry's). The first cause wins.
constexpr int EXIT_OUTPUT_FAILED = 102;   // the page (standard output or an `output` file) was not written
constexpr int EXIT_RESOURCE_LIMIT = 103;  // memory ran out or a run limit was reached
constexpr int EXIT_LOG_FAILED = 104;      // the debug log could not be opened or written

// Script error messages, numbered from 1 (index 0 unused).
constexpr int MSG_UNEXPECTED_TOKEN = 1;
constexpr int MSG_UNDEFINED_NAME = 2;
constexpr int MSG_EXPECTED_BRACE = 3;
constexpr int MSG_READONLY = 4;
constexpr int MSG_INVALID_SUBSCRIPT = 5;
constexpr int MSG_UNMATCHED_QUOTES = 6;
constexpr int MSG_INCLUDE_OPEN = 7;
constexpr int MSG_COMMENT_OPEN = 8;
constexpr int MSG_TOO_DEEP = 9;
constexpr int MSG_ARGUMENT_COUNT = 10;  // a named built-in called with too few or too many
constexpr int MSG_REFUSED = 11;
constexpr int MSG_BAD_HEADER = 12;
constexpr int MSG_BLOCK_OPEN = 13;     // a block left open at the end of its file; detail: its first word
constexpr int MSG_NO_BLOCK = 14;       // an `end` or `else` directive that belongs to no block
constexpr int MESSAGE_COUNT = 14;
extern const char* const MESSAGES[MESSAGE_COUNT + 1];

// The process-wide debug log "qib.out"; null while debugging is off.
extern FILE* debug_log;
// Set when the debug log could not be opened or a write to it failed (a line
// went to standard error then); the entry turns it into EXIT_LOG_FAILED.
extern bool debug_log_failed;

// Stops the run: logs the line (printf format, no newline) where the log
// can still be written, writes it to standard error, sets `error` and makes
// `status` the run's exit status. The first stop wins; later ones only log.
// From then on nothing more is written, the lexer sees the end of the input,
// loops and calls end, and no SQL runs.
void run_stop(RunContext* ctx, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Like run_stop, but the run goes on: the status is given at the end.
void run_fail_later(RunContext* ctx, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Records the stop for memory that ran out or passed the limit; true.
bool run_stop_for_memory(RunContext* ctx);
// The same lines where no run is left to stop: an entry that caught
// std::bad_alloc (the C++ runtime's allocations fail at the seam too).
void run_say_out_of_memory();
// True once the run is stopping (also when an allocation failed). Cheap:
// every loop, the lexer and the output ask.
inline bool run_stopped(RunContext* ctx) {
  if (ctx->stop_status != 0) return true;
  return mem_exhausted() && run_stop_for_memory(ctx);
}
// One step of the interpreter (a statement, a piece of text): counts it and
// every POLL_STEPS steps checks the time and step limits. True when the run
// is stopping.
void run_check_limits(RunContext* ctx);
inline bool run_poll(RunContext* ctx) {
  if (++ctx->steps % POLL_STEPS == 0) run_check_limits(ctx);
  return run_stopped(ctx);
}
// Set by persistent mode while a request runs: asked whenever the limits
// are looked at, true once the client has gone (the web server aborted the
// request or closed its connection); the run then stops as when a write to
// a client that went away fails. Null in CGI mode.
extern bool (*run_client_gone)();
// Starts the limits' clocks for ctx->limits: the deadline and the memory
// limit at the allocator seam. run_begin calls it with DEFAULT_LIMITS.
void run_apply_limits(RunContext* ctx);
// The run's exit status: the stop's, else the deferred one, else 0.
int run_status(RunContext* ctx);

// 1, or 0 when memory runs out (nothing changes then).
[[nodiscard]] int16_t run_push_frame(RunContext* ctx, int16_t kind, const char* name);
int16_t run_pop_frame(RunContext* ctx);
// Frees the frames kept for reuse (at the end of a run).
void run_free_spare_frames(RunContext* ctx);
void run_report(RunContext* ctx, const SourceBuffer* src, const char* detail, int number);
void run_report_token(RunContext* ctx, const SourceBuffer* src, const Token* tok, int number);
// run_report with the line given (where a construct started) in place of
// the source's current line.
void run_report_line(RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* detail, int number);
// A fault in the script's block structure: reported like run_report at the
// given line, even while the frame skips (the structure is read the same
// whether a branch runs or not), never for replayed text.
void run_report_structure(RunContext* ctx, const SourceBuffer* src, uint32_t line, const char* detail,
                          int number);
void run_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// run_log for lines that carry text from a request or a script: every %s
// argument has its control characters (all below 0x20 but the tab, and 0x7f)
// written as \xNN, so such text can never start a line of its own. Clean
// text is written exactly as run_log would. Conversions: %s %d %u %ld %lu
// %zu %%.
void run_log_escaped(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line "quib: FILE:LINE: TEXT" on standard error for the server's error
// log, when the context's settings ask for it (QUIB_STDERR_ERRORS, on by
// default); FILE:LINE is `src`'s place, else the file being run. Arguments
// are escaped as in run_log_escaped; the line feed is added.
void run_error_line(const RunContext* ctx, const SourceBuffer* src, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// One line "quib: TEXT" on standard error, escaped the same way; always.
void run_say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens the debug log: creates `path` (or opens it), waits for an exclusive
// lock on it, then empties it, so that concurrent debug runs take turns
// instead of writing into each other; the lock is held until run_log_close.
// `exclusive` refuses an existing file (a log of its own for each run). A
// symbolic link is never followed. False (errno set) when it cannot be
// opened; debugging stays off then.
[[nodiscard]] bool run_log_open(const char* path, bool exclusive);
void run_log_close();

// Enters one level of recursion; false (after reporting MSG_TOO_DEEP with
// `detail`) when the limit is reached, in which case the caller runs nothing
// more of the construct. Pair every true with run_leave.
[[nodiscard]] bool run_enter(RunContext* ctx, const SourceBuffer* src, const char* detail);
void run_leave(RunContext* ctx);

// RAII owner of a pushed frame: pops it on destruction, and only when the
// push succeeded, so a failed push never pops the enclosing frame.
class ScopedFrame {
 public:
  ScopedFrame(RunContext* ctx, int16_t kind, const char* name)
      : ctx_(ctx), pushed_(run_push_frame(ctx, kind, name) == 1), frame_(pushed_ ? ctx->scope : nullptr) {}
  ScopedFrame(const ScopedFrame&) = delete;
  ScopedFrame& operator=(const ScopedFrame&) = delete;
  ~ScopedFrame() { pop(); }
  bool ok() const { return pushed_; }
  void pop() {
    if (pushed_) {
      assert(ctx_->scope == frame_ && "frames pop in the order they were pushed");
      run_pop_frame(ctx_);
      pushed_ = false;
    }
  }
 private:
  RunContext* ctx_;
  bool pushed_;
  ScopeFrame* frame_;  // the frame this owner pushed
};

}  // namespace quib
