// Operator settings: the switches a site sets in the web server's
// environment (never from a request), read once by the entry and carried by
// the run context. A context without settings (tests that drive the
// interpreter directly) behaves like the engine alone: shell allowed, files
// unconfined, no error lines on standard error.
//
//   QUIB_SHELL=off             `shell` does nothing, sets error and reports
//   QUIB_CONFINE_FILES=1       `include` and `output` names must resolve
//                              inside the script root
//   QUIB_STDERR_ERRORS=0       no error lines on standard error (default on)
//   QUIB_DEBUG_FROM_REQUEST=1  a request variable `quibdebug` may switch the
//                              debug log on (default off)
//   QUIB_LOG_DIR=DIR           each debug run gets a log file of its own there
//   QUIB_SCRIPT_ROOT=DIR       the directory every script chosen by a request
//                              must lie in (default: the working directory in
//                              classic mode, DOCUMENT_ROOT in handler mode)
//   QUIB_HANDLER=off           never take the script from the server's path
//                              variables (classic mode only)
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

namespace quib {

struct UploadSet;

struct RunSettings {
  bool shell_off;
  bool confine_files;
  bool stderr_errors;
  bool exit_follows;           // the process ends after this run: the run's tables are left to the exit
  UploadSet* uploads;          // this request's uploaded files (base/uploads.h); null: none
  uint32_t request_errors;     // faults of the request the entry logged (a body cut short, a limit hit): counted with the run's errors
  const char* script_root;     // resolved absolute directory; empty (or null) when unknown; the entry owns it
};

// A whole number from the environment, 0 to `high`, digits only (no sign,
// no blanks); unset, empty, malformed or larger gives `fallback`.
[[nodiscard]] uint32_t env_whole_number(const char* name, uint32_t fallback, uint32_t high);
// A switch from the environment: unset gives `fallback`; "0", "off", "no",
// "false" and the empty text give false; any other value true.
[[nodiscard]] bool env_flag(const char* name, bool fallback);
// Fills the switches from the environment; script_root is left empty (the
// entry sets it once it knows the mode).
void settings_from_env(RunSettings* settings);

}  // namespace quib
