// Program entry and CGI request decoding: the query text, the request body
// (CONTENT_LENGTH bytes) or standard-input lines become request variables;
// the debug switch; the choice of the script; the run; the exit status.
#pragma once
#include <cstdint>
#include <cstdio>

namespace quib {

struct SymbolTable;

// The query text, the body and standard-input lines are read whole, however
// long. A script name taken from the query text's first segment is bounded
// (127 characters); a longer one is cut and the cut is logged.
constexpr size_t SCRIPT_NAME_SIZE = 128;
// Levels of encoded assignments inside names ("a%3Db%253Dc=..."): the name of
// a pair at the last level that is still an assignment is dropped and counted.
constexpr int MAX_NAME_NESTING = 4;
constexpr const char* DEFAULT_SCRIPT = "input.qib";
constexpr int EXIT_SCRIPT_NOT_FOUND = 101;
constexpr const char* DEBUG_LOG_NAME = "qib.out";
constexpr const char* DEBUG_BANNER = "<!-- quib 2.00 debug log -->\n";

// What decoding had to leave out, for the debug log once it is open.
struct RequestNotes {
  uint32_t nesting_dropped;  // pairs whose name nested deeper than MAX_NAME_NESTING
};

// Decodes a pair string (modified in place) into the table; `notes` (may be
// null) counts what was left out.
void req_parse_pairs(SymbolTable* table, char* text, RequestNotes* notes = nullptr);
// Decodes %xx escapes in place; returns text.
char* req_unescape(char* text);
// 0..15 for a hexadecimal digit character, else -1.
int req_hex_digit(int c);
// True when `name` may be opened as a script chosen by the request: relative,
// with no ".." path segment.
bool req_script_name_safe(const char* name);
// The whole process: returns the exit status.
int req_main(int argc, char** argv, FILE* in, FILE* out);
// Set by a program whose process ends right after req_main (one CGI
// request): the request's tables and the run's globals are then left to
// the exit instead of being freed one by one. A FastCGI worker leaves it
// false; files, the log and the page are always closed and flushed.
extern bool req_exit_follows;

}  // namespace quib
