// Program entry and CGI request decoding: the query text, the request body
// (CONTENT_LENGTH bytes) or standard-input lines become request variables;
// the debug switch; the choice of the script; the run; the exit status.
#pragma once
#include <cstdint>
#include <cstdio>

namespace quib {

struct SymbolTable;

constexpr size_t QUERY_COPY_SIZE = 256;
constexpr size_t SCRIPT_NAME_SIZE = 128;
constexpr uint32_t STDIN_LINE_SIZE = 256;
constexpr uint32_t SCRIPT_LINE_SIZE = 256;
constexpr const char* DEFAULT_SCRIPT = "input.qib";
constexpr int EXIT_SCRIPT_NOT_FOUND = 101;
constexpr const char* DEBUG_LOG_NAME = "qib.out";
constexpr const char* DEBUG_BANNER = "<!-- quib 2.00 debug log -->\n";

// Decodes a pair string (modified in place) into the table.
void req_parse_pairs(SymbolTable* table, char* text);
// Decodes %xx escapes in place; returns text.
char* req_unescape(char* text);
// 0..15 for a hexadecimal digit character, else -1.
int req_hex_digit(int c);
// True when `name` may be opened as a script chosen by the request: relative,
// with no ".." path segment.
bool req_script_name_safe(const char* name);
// The whole process: returns the exit status.
int req_main(int argc, char** argv, FILE* in, FILE* out);

}  // namespace quib
