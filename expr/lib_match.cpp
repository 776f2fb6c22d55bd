// Pattern matching through RE2 (see lib_match.h).
#include "expr/lib_match.h"

#include <re2/re2.h>

#include <cstring>

#include "base/mem.h"
#include "base/run.h"
#include "expr/lib_args.h"
#include "values/value.h"

namespace quib {

MatchResult match_search(const char* text, const char* pattern, bool whole, std::vector<std::string>* groups,
                         std::vector<bool>* present) {
  if (strlen(pattern) > MATCH_MAX_PATTERN) return MatchResult::bad_pattern;
  // The engine cannot carry std::bad_alloc out of every place it allocates;
  // its memory is bounded by max_mem, and the run's limit is looked at after.
  MemNoFail no_fail;
  RE2::Options options;
  options.set_log_errors(false);  // a bad pattern is the page's business, not the server log's
  options.set_max_mem(MATCH_MAX_MEMORY);
  RE2 re(pattern, options);
  if (!re.ok()) return MatchResult::bad_pattern;
  int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> parts(static_cast<size_t>(n));
  re2::StringPiece input(text);
  if (!re.Match(input, 0, input.size(), whole ? RE2::ANCHOR_BOTH : RE2::UNANCHORED, parts.data(), n))
    return MatchResult::no_match;
  groups->clear();
  present->clear();
  for (const re2::StringPiece& p : parts) {
    groups->emplace_back(p.data() ? std::string(p.data(), p.size()) : std::string());
    present->push_back(p.data() != nullptr);
  }
  return MatchResult::matched;
}

// A pattern the engine refuses is a fault of the page: said in the log, since
// the null it gives looks like any other.
static void log_bad_pattern(const char* name) {
  run_log("%s: the pattern is not valid or too large, the result is null\n", name);
}

static void set_text(ScriptValue* v, const std::string& text) {
  val_set_null(v);
  lib_set_text(v, text.c_str());
}

void lib_match(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  const char* pattern = lib_arg_text(ctx, &args[1]);
  if (!text || !pattern) return;
  std::vector<std::string> groups;
  std::vector<bool> present;
  MatchResult r = match_search(text, pattern, false, &groups, &present);
  if (r == MatchResult::bad_pattern) {
    log_bad_pattern("match");
    return;
  }
  val_new_array(result, 0, 0);
  if (r == MatchResult::no_match) return;
  for (size_t i = 0; i < groups.size(); ++i) {
    ScriptValue element;
    val_set_null(&element);
    if (present[i]) set_text(&element, groups[i]);
    val_append(result, &element);
  }
}

void lib_matches(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* text = lib_arg_text(ctx, &args[0]);
  const char* pattern = lib_arg_text(ctx, &args[1]);
  if (!text || !pattern) return;
  std::vector<std::string> groups;
  std::vector<bool> present;
  MatchResult r = match_search(text, pattern, true, &groups, &present);
  if (r == MatchResult::bad_pattern)
    log_bad_pattern("matches");
  else
    lib_set_bool(result, r == MatchResult::matched);
}

}  // namespace quib
