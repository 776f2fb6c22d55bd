// The `like` matcher: % matches any run of characters (none included), _
// exactly one character, the escape character makes the next pattern
// character literal, and every other character matches itself (bytes,
// case-sensitive). The match is anchored at both ends of the text.
//
// Patterns come from scripts and from requests, so the cost must stay
// bounded whatever the pattern: a plain search that retries every split
// point of every % is exponential in the number of %s ("%a%a%a%a%b" against
// a long run of a's). Here only the most recent % is ever retried, which
// bounds the work by (text length + 1) * (pattern length + 1) steps.
#include "expr/expr.h"

namespace quib {

// Returns 1 when the whole text matches the whole pattern, else 0. Lengths
// are byte counts; neither text needs a terminator and nothing is allocated.
// An escape character at the very end of the pattern stands for itself.
//
// Why one backtrack point suffices: % is the only token of variable width.
// Once the pattern after the latest % has been tried from text position t,
// the earlier %s never need to absorb more, because any longer choice for
// them is also reachable by letting the latest % absorb the difference.
// Restarts happen only just after a %, a token boundary, so the pattern is
// always cut into the same tokens.
int16_t expr_like(const char* text, size_t n, const char* pattern, size_t m, char escape) {
  size_t t = 0, p = 0;
  bool have_star = false;
  size_t star_p = 0;  // pattern position just after the latest %
  size_t star_t = 0;  // text position from which the latest % was last tried
  while (t < n) {
    if (p < m) {
      char ch = pattern[p];
      if (ch == '%') {
        ++p;
        if (p == m) return 1;  // a trailing % takes the rest of the text
        have_star = true;
        star_p = p;
        star_t = t;
        continue;
      }
      size_t next = p + 1;
      bool any = ch == '_';
      if (!any && ch == escape && next < m) {
        ch = pattern[next];  // escaped: compared literally, even %, _ or the escape
        ++next;
      }
      if (any || text[t] == ch) {
        ++t;
        p = next;
        continue;
      }
    }
    // Mismatch, or pattern used up with text left: let the latest % take
    // one more character and try the rest of the pattern again.
    if (!have_star) return 0;
    p = star_p;
    t = ++star_t;
  }
  // The text is used up: only %s may remain.
  while (p < m && pattern[p] == '%') ++p;
  return p == m ? 1 : 0;
}

}  // namespace quib
