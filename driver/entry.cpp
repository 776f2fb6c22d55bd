// The process entry: reads the request (the request body, or standard-input
// lines, then the query text) into the request table, switches the debug log
// on when asked, chooses the script, runs it and gives the exit status.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/request.h"
#include "driver/run.h"
#include "base/ctype.h"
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
// be allocated (nothing more is decoded then).
static bool decode_request(SymbolTable* table, FILE* in, bool query_set, char* query_copy) {
  const char* content_length = getenv("CONTENT_LENGTH");
  if (content_length) {
    char* body = read_body(in, parse_content_length(content_length));
    if (!body) return false;
    req_parse_pairs(table, body);
    free(body);
  } else if (!query_set) {
    SourceBuffer* lines = src_create(in, STDIN_LINE_SIZE);
    if (!lines) return false;
    while (char* line = src_next_line(lines)) req_parse_pairs(table, line);
    src_free(lines);
  }
  req_parse_pairs(table, query_copy);
  return true;
}

static void open_debug_log(bool memory_error) {
  FILE* log = fopen(DEBUG_LOG_NAME, "w");
  if (!log) {  // debugging stays off, which standard error and the status tell
    debug_log_failed = true;
    fprintf(stderr, "quib: the debug log %s cannot be opened: %s\n", DEBUG_LOG_NAME, strerror(errno));
    return;
  }
  debug_log = log;
  run_log("%s", DEBUG_BANNER);
  if (memory_error) run_log("Error: memory allocation\n");
}

// The script: the query text's first segment when it holds no '=', else the
// request variable `page`, else the default. Writes into `name` (cut to its
// size) or returns page's own text.
static const char* choose_script(const char* query, SymbolTable* table, char* name, size_t name_size) {
  text_copy(name, name_size, DEFAULT_SCRIPT, strlen(DEFAULT_SCRIPT));
  if (*query) {
    size_t segment = strcspn(query, "&");
    if (!memchr(query, '=', segment)) text_copy(name, name_size, query, segment);
  }
  if (table) {
    if (auto* page = static_cast<VariableEntry*>(sym_find(table, "page"))) {
      const ScriptValue* v = val_deref(&page->value);
      if (v && v->type == VT_TEXT && v->indicator >= 0 && v->payload.text) return v->payload.text;
    }
  }
  return name;
}

int req_main(int argc, char** argv, FILE* in, FILE* out) {
  // Fresh limits for each request; decoding the request counts as its run.
  const RunLimits limits = run_limits_from_env();
  mem_reset(limits.memory_bytes > 0 ? static_cast<size_t>(limits.memory_bytes) : 0);
  const char* query_env = getenv("QUERY_STRING");
  const char* query = query_env ? query_env : (argc > 1 && argv[1] ? argv[1] : "");
  char query_copy[QUERY_COPY_SIZE];
  text_copy(query_copy, sizeof query_copy, query, strlen(query));

  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  bool memory_error = !table || !decode_request(table, in, query_env != nullptr, query_copy);

  if (getenv("quibdebug") || (table && sym_find(table, "quibdebug"))) open_debug_log(memory_error);

  char name_copy[SCRIPT_NAME_SIZE];
  const char* name = choose_script(query, table, name_copy, sizeof name_copy);

  int status = 0;
  SourceBuffer* script = req_script_name_safe(name) ? src_open(name, SCRIPT_LINE_SIZE) : nullptr;
  if (!script) {
    run_log("Fatal: unable to find: \"%s\"\n", name);
    status = EXIT_SCRIPT_NOT_FOUND;
  } else {
    status = run_script(out, nullptr, table, script, run_make_globals(), limits);
    src_close(script);
  }
  if (fflush(out) != 0 && status == 0) {
    status = EXIT_OUTPUT_FAILED;
    run_log("Error: the page could not be written: %s\n", strerror(errno));
    fprintf(stderr, "quib: the page could not be written: %s\n", strerror(errno));
  }
  sym_destroy_variables(&table);
  if (debug_log) {
    if (fclose(debug_log) != 0 && !debug_log_failed) {
      debug_log_failed = true;
      fprintf(stderr, "quib: the debug log cannot be written: %s\n", strerror(errno));
    }
    debug_log = nullptr;
  }
  if (status == 0 && debug_log_failed) status = EXIT_LOG_FAILED;
  return status;
}

}  // namespace quib
