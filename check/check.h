// quib --check: reads scripts without running them (no request, no
// database, no command, no file written) and reports what would go wrong,
// one finding a line as "file:line:column: error|warning: text", or as JSON.
// Used by driver/main.cpp's option table and by the checker's tests.
//
// The scripts are cut into tokens by the engine's own lexer (text/lex.h),
// so a checked script reads exactly as the run reads it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quib {

struct CheckFinding {
  std::string file;
  uint32_t line;
  uint32_t column;
  bool error;  // false: a warning
  std::string text;
};

struct CheckOptions {
  // Where relative include names are opened, as the run opens them: the
  // working directory (empty: the checker's own), or with `script_dir` the
  // directory of each script named on the command line (handler mode).
  std::string include_dir;
  bool script_dir = false;
};

// Checks one top script and every include it names literally; appends the
// findings (unsorted, possibly repeated) to `out`.
void chk_script(const CheckOptions& options, const std::string& path, std::vector<CheckFinding>* out);

// Sorts by file, line and column and drops repeats.
void chk_sort(std::vector<CheckFinding>* findings);

// One line a finding: "file:line:column: error|warning: text".
std::string chk_format_text(const std::vector<CheckFinding>& findings);

// The option: `quib --check [--json] [--include-dir DIR | --script-dir]
// PATH...`; a directory PATH is checked as a tree of *.qib files. Returns
// the exit status: 0 clean or warnings only, 1 when an error was found, 2 for
// a usage error.
int chk_main(int argc, char** argv);

}  // namespace quib
