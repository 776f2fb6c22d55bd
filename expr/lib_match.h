// Regular expressions through a linear-time engine (RE2: an automaton, never
// backtracking), so that neither a pattern nor a text from a request can make
// a match take more than time proportional to the text's length times the
// pattern's size. Patterns and texts are UTF-8; the syntax is RE2's (Perl's
// without backreferences and lookaround).
//
//   match("2026-12-22", "(\d+)-(\d+)-(\d+)")   ["2026-12-22", "2026", "12", "22"]
//   matches("abc", "[a-c]+")                  True (the whole text)
//
// The engine is linked in statically: a page that never matches pays no
// loading or relocation for it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace quib {

struct RunContext;
struct ScriptValue;

// Longer patterns are refused; the engine's memory for one pattern is
// bounded as well (MATCH_MAX_MEMORY), past which the pattern is refused.
constexpr size_t MATCH_MAX_PATTERN = 4096;
constexpr long MATCH_MAX_MEMORY = 8L << 20;

enum class MatchResult { matched, no_match, bad_pattern };

// Searches `text` for the first match of `pattern` (anywhere, or the whole
// text when `whole`). On a match, `groups` receives the whole match and each
// capturing group in order; `present[i]` is false for a group that took no
// part in the match.
[[nodiscard]] MatchResult match_search(const char* text, const char* pattern, bool whole,
                                       std::vector<std::string>* groups, std::vector<bool>* present);

// match(text, pattern): an array of the whole match and its groups (a
// group that took no part is null), the empty array when nothing matches,
// null for a null argument or a pattern that is not valid (which is logged).
void lib_match(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// matches(text, pattern): True when the whole text matches, else False;
// null for a null argument or a pattern that is not valid (which is logged).
void lib_matches(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
