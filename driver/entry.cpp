// The process entry: reads the request (the request body, or standard-input
// lines, then the query text) into the request table, chooses the script
// (classic or handler mode, see driver/select.h), switches the debug log on
// when asked, runs the script and gives the exit status.
//
// Inside a CGI request the arguments are never read: a server makes them
// from a query text without '=' (an old index query), so they are the
// request's, never the operator's. Outside one, the first argument is the
// query text when QUERY_STRING is unset, as it always was.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/ctype.h"
#include "base/env.h"
#include "base/settings.h"
#include "driver/multipart.h"
#include "driver/request.h"
#include "driver/run.h"
#include "driver/select.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

// CONTENT_LENGTH as a decimal integer: leading blanks and one sign allowed,
// reading stops at the first non-digit; anything non-numeric counts as 0.
// Saturates instead of overflowing.
static long long parse_content_length(const char* text) {
  while (text_is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long n = 0;
  for (; text_is_digit(*text); ++text) {
    if (n > (1LL << 50)) break;  // far beyond any body; stop before overflow
    n = n * 10 + (*text - '0');
  }
  return negative ? -n : n;
}

// Reads up to `announced` bytes of the body. The buffer grows with the bytes
// actually received, not with the number announced, so a huge or false
// CONTENT_LENGTH costs nothing. Returns a heap text (NUL-terminated, cut at
// the first NUL byte by the decoder), or null when memory runs out.
static char* read_body(FILE* in, long long announced) {
  size_t capacity = 4096;
  size_t used = 0;
  char* buffer = static_cast<char*>(malloc(capacity + 1));
  if (!buffer) return nullptr;
  size_t remaining = announced > 0 ? static_cast<size_t>(announced) : 0;
  while (remaining > 0) {
    if (used == capacity) {
      size_t grown = capacity * 2;
      char* bigger = static_cast<char*>(realloc(buffer, grown + 1));
      if (!bigger) {
        free(buffer);
        return nullptr;
      }
      buffer = bigger;
      capacity = grown;
    }
    size_t want = capacity - used;
    if (want > remaining) want = remaining;
    size_t got = fread(buffer + used, 1, want, in);
    used += got;
    remaining -= got;
    if (got < want) break;  // the input ended first
  }
  buffer[used] = '\0';
  return buffer;
}

// Decodes every request source into `table`; false when a buffer could not
// be allocated (nothing more is decoded then). Standard-input lines are read
// whole, however long.
__attribute__((noinline)) static bool decode_request(SymbolTable* table, FILE* in, bool query_set,
                                                     char* query_copy, RequestNotes* notes, UploadSet* uploads,
                                                     std::vector<std::string>* upload_notes) {
  const char* content_length = env_get("CONTENT_LENGTH");
  std::string boundary;
  if (content_length && mp_is_form_data(env_get("CONTENT_TYPE"), &boundary)) {
    MultipartLimits limits;  // a form with files: streamed, never read whole
    mp_limits_from_env(&limits);
    mp_read_body(table, in, parse_content_length(content_length), boundary, limits, uploads, upload_notes);
  } else if (content_length) {
    char* body = read_body(in, parse_content_length(content_length));
    if (!body) return false;
    req_parse_pairs(table, body, notes);
    free(body);
  } else if (!query_set) {
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    errno = 0;
    while ((length = getline(&line, &capacity, in)) >= 0) {
      // The line end is a LF, and a CR right before it belongs to it.
      if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
      }
      req_parse_pairs(table, line, notes);
    }
    bool failed = errno == ENOMEM;
    mem_free_unseen(line);  // getline allocated it inside the C library
    if (failed) {
      mem_state.exhausted = true;  // unseen by the seam, so said here: the run must stop
      return false;
    }
  }
  req_parse_pairs(table, query_copy, notes);
  mp_settle_uploads(table, *uploads);
  return true;
}

// The debug log: qib.out in the working directory, or a file of its own per
// run in the operator's QUIB_LOG_DIR (named by the time and the process; a
// FastCGI worker that serves two debug runs in one second numbers the
// second). A log that cannot be opened is said once on standard error;
// debugging stays off then. `dir` is QUIB_LOG_DIR as read before handler
// mode changed the working directory (empty: not set). Not inlined, as
// decode_request, open_handler_script and log_dir_from are not: their
// buffers (a path, the form limits) would otherwise lie on the frame of
// every request, below which the run goes.
__attribute__((noinline)) static void open_debug_log(const std::string& log_dir) {
  const char* dir = log_dir.c_str();
  char path[PATH_MAX];
  if (!*dir) {
    if (!run_log_open(DEBUG_LOG_NAME, false))
      run_say("cannot open the debug log %s: %s", DEBUG_LOG_NAME, strerror(errno));
    return;
  }
  time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char number[16] = "";
    if (attempt > 0) snprintf(number, sizeof number, ".%d", attempt);
    int n = snprintf(path, sizeof path, "%s/qib-%s-%ld%s.out", dir, stamp, static_cast<long>(getpid()), number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
      run_say("cannot open the debug log in %s: the name is too long", dir);
      return;
    }
    if (run_log_open(path, true)) return;
    if (errno != EEXIST) break;
  }
  run_say("cannot open the debug log %s: %s", path, strerror(errno));
}

// What the request chose and whether it may run. Its paths are copies of
// their length, not buffers of PATH_MAX: the choice then comes from the
// process's first small blocks, on a page a run touches anyway, where three
// path buffers took three pages of their own.
struct Choice {
  bool handler;              // handler mode: the server named the file
  const char* name;          // the name as chosen, for messages
  bool name_cut;             // classic: the query text's name was cut to its bound
  bool allowed;              // passed the checks (regular .qib file inside the root)
  bool no_root;              // handler: neither DOCUMENT_ROOT nor QUIB_SCRIPT_ROOT
  char* resolved;            // the script's resolved path when allowed
  char* root;                // the script root, resolved: what settings.script_root names
  char* joined;              // DOCUMENT_ROOT and PATH_INFO joined, when the server named the file so
  char name_copy[SCRIPT_NAME_SIZE];
  RunSettings settings;      // the run's, which keeps a pointer to them
};

// The root resolved from `fallback` (or QUIB_SCRIPT_ROOT) into c->root and
// the settings; false when there is none (or memory ran out: the seam says
// so). `buffer` is PATH_MAX bytes of work space.
static bool choose_root(Choice* c, const char* fallback, RunSettings* settings, char* buffer) {
  if (!req_script_root(fallback, buffer)) return false;
  c->root = text_dup(buffer);
  if (!c->root) return false;
  settings->script_root = c->root;
  return true;
}

// Whether `path` is a script inside the chosen root, its resolved path kept
// in c->resolved. `buffer` is PATH_MAX bytes of work space.
static bool choose_script(Choice* c, const char* path, char* buffer) {
  if (!req_script_allowed(path, c->root, buffer)) return false;
  c->resolved = text_dup(buffer);
  return c->resolved != nullptr;
}

static void choose(Choice* c, bool in_cgi, const char* query, SymbolTable* table, RunSettings* settings) {
  // One work space for each path in turn, each kept in a copy of its own
  // length before the next: a single buffer of PATH_MAX on this frame.
  char buffer[PATH_MAX];
  const char* path = req_handler_path(in_cgi, buffer);
  if (path) {
    if (path == buffer) {
      c->joined = text_dup(buffer);
      if (!c->joined) return;  // memory: nothing chosen, and the seam says why
      path = c->joined;
    }
    c->handler = true;
    c->name = path;
    c->no_root = !choose_root(c, env_get("DOCUMENT_ROOT"), settings, buffer);
    c->allowed = !c->no_root && choose_script(c, path, buffer);
    return;
  }
  c->name = req_classic_name(query, table, c->name_copy, sizeof c->name_copy, &c->name_cut);
  c->allowed = choose_root(c, ".", settings, buffer) && req_script_name_safe(c->name) &&
               choose_script(c, c->name, buffer);
}

// Handler mode: the working directory becomes the script's directory and the
// script is opened by its last segment there, the name its reports carry.
__attribute__((noinline)) static SourceBuffer* open_handler_script(const Choice& c) {
  char dir[PATH_MAX];
  text_copy(dir, sizeof dir, c.resolved, strlen(c.resolved));
  char* slash = strrchr(dir, '/');
  if (!slash) return nullptr;
  const char* base = c.resolved + (slash - dir) + 1;
  if (slash == dir) slash[1] = '\0';
  else *slash = '\0';
  if (chdir(dir) != 0) return nullptr;
  return src_open(base, SCRIPT_LINE_SIZE);
}

// The answer to a handler-mode request for a script that does not exist or
// may not run: the server passes the status on; the page names nothing.
static void write_not_found(FILE* out) {
  fputs("Status: 404 Not Found\n"
        "Content-Type: text/html; charset=utf-8\n"
        "\n"
        "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
        "<body><h1>Not Found</h1><p>The requested page does not exist.</p></body></html>\n",
        out);
}

bool req_exit_follows = false;

// QUIB_LOG_DIR `dir` (not empty), a relative one taken from the working
// directory.
__attribute__((noinline)) static std::string log_dir_from(const char* dir) {
  char start[PATH_MAX];
  if (dir[0] != '/' && getcwd(start, sizeof start)) return std::string(start) + "/" + dir;
  return dir;
}

int req_main(int argc, char** argv, FILE* in, FILE* out) {
  // The settings and server variables of this request, read in one pass.
  EnvSnapshotScope environment;
  const bool in_cgi = req_in_cgi();
  // Fresh limits for each request; decoding the request counts as its run.
  const RunLimits limits = run_limits_from_env();
  mem_reset(limits.memory_bytes > 0 ? static_cast<size_t>(limits.memory_bytes) : 0);
  debug_log_failed = false;
  const char* query_env = env_get("QUERY_STRING");
  const char* query = query_env ? query_env : (!in_cgi && argc > 1 && argv[1] ? argv[1] : "");
  char* query_copy = text_dup(query);  // decoded in place, whatever its length

  RequestNotes notes{};
  UploadSet uploads;
  // The temporary files of the uploads go when the request ends, also when
  // memory runs out inside the C++ runtime and std::bad_alloc leaves here.
  struct UploadsRemoved {
    UploadSet* set;
    ~UploadsRemoved() { mp_remove_uploads(set); }
  } uploads_removed{&uploads};
  mp_uploads_from_env(&uploads);
  std::vector<std::string> upload_notes;
  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  bool memory_error = !table || !query_copy ||
                      !decode_request(table, in, query_env != nullptr, query_copy, &notes, &uploads, &upload_notes);
  free(query_copy);

  auto choice = static_cast<Choice*>(malloc(sizeof(Choice)));
  if (choice) {
    choice->handler = choice->name_cut = choice->allowed = choice->no_root = false;
    choice->name = nullptr;
    choice->resolved = choice->root = choice->joined = nullptr;
    choice->name_copy[0] = '\0';
  }
  if (!choice) {
    mp_remove_uploads(&uploads);
    sym_destroy_variables(&table);
    run_say("Error: memory allocation failed");
    return EXIT_RESOURCE_LIMIT;
  }
  RunSettings& settings = choice->settings;
  settings_from_env(&settings);
  settings.uploads = &uploads;
  settings.exit_follows = req_exit_follows;
  // A relative QUIB_LOG_DIR is taken from the directory the program started
  // in, as the upload directories are, never from the script's directory
  // (in handler mode: inside the document root).
  std::string log_dir;
  if (const char* dir = env_get("QUIB_LOG_DIR"); dir && *dir) log_dir = log_dir_from(dir);
  choose(choice, in_cgi, query, table, &settings);
  SourceBuffer* script = nullptr;
  if (choice->allowed) {
    script = choice->handler ? open_handler_script(*choice) : src_open(choice->name, SCRIPT_LINE_SIZE);
  }

  // The environment switch always works; the request variable only where the
  // operator allowed it, since any visitor could send it.
  bool debug = env_get("quibdebug") ||
               (table && env_flag("QUIB_DEBUG_FROM_REQUEST", false) && sym_find(table, "quibdebug"));
  if (debug) {
    open_debug_log(log_dir);
    if (!debug_log) debug_log_failed = true;  // said on standard error; the run's status tells it
    run_log("%s", DEBUG_BANNER);
    if (memory_error) run_log("Error: memory allocation\n");
    if (notes.nesting_dropped)
      run_log("Error: request names nested more than %d levels deep, %lu pair(s) dropped\n", MAX_NAME_NESTING,
              static_cast<unsigned long>(notes.nesting_dropped));
    if (choice->name_cut)
      run_log("Error: script name longer than %zu characters, cut\n", SCRIPT_NAME_SIZE - 1);
  }
  for (const std::string& line : upload_notes) {
    run_log_escaped("Error: %s\n", line.c_str());
    if (settings.stderr_errors) run_say("%s", line.c_str());
  }
  settings.request_errors = static_cast<uint32_t>(upload_notes.size()) + (notes.nesting_dropped ? 1 : 0);

  int status = 0;
  if (!script && mem_exhausted()) {
    // Memory ran out before the script could be opened: saying it is missing
    // (or a 404 page in handler mode) would be a lie.
    run_log("Error: memory allocation failed\n");
    run_say("Error: memory allocation failed");
    status = EXIT_RESOURCE_LIMIT;
  } else if (!script) {
    run_log_escaped("Fatal: unable to find: \"%s\"\n", choice->name);
    if (settings.stderr_errors) {
      if (choice->no_root) run_say("no script root (DOCUMENT_ROOT or QUIB_SCRIPT_ROOT) for: %s", choice->name);
      else run_say("unable to find: %s", choice->name);
    }
    if (choice->handler) write_not_found(out);
    else status = EXIT_SCRIPT_NOT_FOUND;
  } else {
    status = run_script(out, nullptr, table, script, run_make_globals(), &settings, limits);
    if (!req_exit_follows) src_close(script);  // else the exit closes the script's file
  }
  if (!req_exit_follows) {  // else left to the exit, as the tables are
    free(choice->resolved);
    free(choice->root);
    free(choice->joined);
    free(choice);
  }
  if (fflush(out) != 0 && status == 0) {
    status = EXIT_OUTPUT_FAILED;
    run_log("Error: the page could not be written: %s\n", strerror(errno));
    run_say("the page could not be written: %s", strerror(errno));
  }
  mp_remove_uploads(&uploads);  // every upload the script did not keep
  if (!req_exit_follows) sym_destroy_variables(&table);
  run_log_close();
  if (status == 0 && debug_log_failed) status = EXIT_LOG_FAILED;
  return status;
}

}  // namespace quib
