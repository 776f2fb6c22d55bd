// Operator settings read from the environment (see settings.h).
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/settings.h"

namespace quib {

// Parses environment text into bounded numbers and on/off switches, with a caller-supplied
// fallback, and gives every field of a RunSettings its starting value.
uint32_t env_whole_number(const char* name, uint32_t fallback, uint32_t high) {
  const char* text = env_get(name);
  if (!text || !*text) return fallback;
  uint32_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Tested after each digit, so a long number stops early: with `high` 100, "250" goes 2, 25,
    // 250 and gives `fallback`.
    if (value > high) return fallback;
  }
  return value;
}

bool env_flag(const char* name, bool fallback) {
  const char* v = env_get(name);
  if (!v) return fallback;
  static const char* const OFF[] = {"", "0", "off", "no", "false"};
  for (const char* off : OFF)
    if (strcmp(v, off) == 0) return false;
  return true;
}

void settings_from_env(RunSettings* settings) {
  // Inverted: the variable says on, the field says off, so an unset QUIB_SHELL leaves the shell
  // allowed.
  settings->shell_off = !env_flag("QUIB_SHELL", true);
  settings->confine_files = env_flag("QUIB_CONFINE_FILES", false);
  settings->stderr_errors = env_flag("QUIB_STDERR_ERRORS", true);
  // From here on the fields are plain resets, so values for this run must be set after this call
  // or they are lost.
  settings->script_root = "";
  settings->uploads = nullptr;
  settings->request_errors = 0;
  settings->exit_follows = false;
}

}  // namespace quib
