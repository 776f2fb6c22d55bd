// The run limits an operator sets through the environment of the program
// (never through a request: a CGI request reaches only QUERY_STRING, the
// body and HTTP_ variables). Each setting is a whole number; 0 switches that
// limit off; anything malformed keeps the default.
#include <cstdlib>

#include "base/ctype.h"
#include "base/env.h"
#include "driver/run.h"

namespace quib {

// The setting `name` as a whole number times `unit`, or `fallback` when it
// is missing, malformed, or too large to hold.
static int64_t setting(const char* name, int64_t unit, int64_t fallback) {
  const char* text = env_get(name);
  if (!text || !*text) return fallback;
  int64_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (!text_is_digit(*p)) return fallback;
    if (n > (INT64_MAX / 10 - 9) / unit) return fallback;
    n = n * 10 + (*p - '0');
  }
  return n * unit;
}

RunLimits run_limits_from_env() {
  RunLimits limits = DEFAULT_LIMITS;
  limits.time_ms = setting("QUIB_TIME_LIMIT", 1000, limits.time_ms);
  limits.memory_bytes = setting("QUIB_MEMORY_LIMIT", 1LL << 20, limits.memory_bytes);
  limits.output_bytes = setting("QUIB_OUTPUT_LIMIT", 1LL << 20, limits.output_bytes);
  limits.array_elements = setting("QUIB_ARRAY_LIMIT", 1, limits.array_elements);
  return limits;
}

}  // namespace quib
