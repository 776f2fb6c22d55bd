// Argument helpers of the users' family of built-ins (see lib_args.h).
#include "expr/lib_args.h"

#include "base/strings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "values/value.h"

namespace quib {

// Tries the cheap typed cases first and falls back to parsing text; *out is written only when the
// result is true.
bool lib_arg_int(RunContext* ctx, ScriptValue* arg, int64_t* out) {
  const ScriptValue* v = val_deref(arg);
  if (val_is_null(v)) return false;
  if (v->type == VT_INT) {
    *out = v->payload.integer;
    return true;
  }
  if (v->type == VT_FLOAT) {
    double d = v->payload.real;
    // The 9.0e15 limit stays below 2^53, where doubles still hold each whole number exactly, so
    // the cast loses nothing: 3.0 gives 3, 3.5 fails.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return false;
    *out = static_cast<int64_t>(d);
    return true;
  }
  const char* text = lib_arg_text(ctx, arg);
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale value would reject good text.
  errno = 0;
  long long n = strtoll(text, &end, 10);
  // "12x" stops at x and fails; " 12" passes, since strtoll skips leading blanks.
  if (errno != 0 || *end != '\0' || end == text) return false;
  *out = n;
  return true;
}

// Overwrites the payload without releasing it, so result must own nothing on entry.
void lib_set_text(ScriptValue* result, const char* text) {
  char* copy = text_dup(text);  // through the allocator seam, as its free will be
  if (!copy) return;  // left unset: null
  result->type = VT_TEXT;
  result->indicator = 0;
  result->payload.text = copy;
}

void lib_set_bool(ScriptValue* result, bool value) {
  result->type = VT_BOOL;
  result->indicator = 0;
  result->payload.boolean = value ? 1 : 0;
}

}  // namespace quib
