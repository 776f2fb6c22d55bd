// The like matcher on its own: a table of the pattern rules, and a cross-check
// against the plain recursive search (every split point of every %) over
// every pattern and text of a small alphabet, to show that the single
// backtrack point gives exactly the same answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "tests/expr/like_reference.h"

namespace quib {
namespace {

// Passes string sizes on to expr_like and holds the matcher to two yardsticks: a table of
// hand-written rows and like_reference, which tries every split. The helper defaults the escape to
// a backslash, which the table relies on; the exhaustive test names its escape each time. The
// byte-count test calls expr_like directly, because it needs lengths that differ from those of its
// literals.
int16_t like(const std::string& text, const std::string& pattern, char escape = '\\') {
  return expr_like(text.data(), text.size(), pattern.data(), pattern.size(), escape);
}

TEST(Like, PatternRules) {
  struct Row {
    const char* text;
    const char* pattern;
    int16_t expected;
    const char* why;
  } rows[] = {
      {"abc", "a%", 1, "% runs to the end"},
      {"abc", "%c", 1, "% from the start"},
      {"abc", "a_c", 1, "_ is one character"},
      {"abc", "%%%", 1, "only %s match anything"},
      {"abc", "A%", 0, "case-sensitive"},
      {"abc", "ab", 0, "anchored at the end: text left over"},
      {"abc", "bc", 0, "anchored at the start"},
      {"abc", "abcd", 0, "pattern left over"},
      {"", "%", 1, "empty text, %"},
      {"", "", 1, "empty text, empty pattern"},
      {"", "_", 0, "_ needs a character"},
      {"a", "", 0, "empty pattern, text left"},
      {"50%", "50\\%", 1, "escaped % is literal"},
      {"50x", "50\\%", 0, "escaped % matches only %"},
      {"50%", "50%", 1, "unescaped % matches the %"},
      {"a_b", "a\\%b", 0, "escaped % is not _"},
      {"a_b", "a\\_b", 1, "escaped _ is literal"},
      {"axb", "a\\_b", 0, "escaped _ is not a wildcard"},
      {"a\\b", "a\\\\b", 1, "escaped escape"},
      {"a\\", "a\\", 1, "escape at the very end compares as itself"},
      {"ab", "a\\", 0, "escape at the end is not a wildcard"},
      {"ab", "ab\\", 0, "trailing escape still needs its character"},
      {"aXbXc", "a%b%c", 1, "two %s"},
      {"abcbc", "a%bc", 1, "% retried past the first bc"},
      {"mississippi", "%iss%ppi", 1, "retry after a partial match"},
      {"mississippi", "%iss%ppx", 0, "no match after every retry"},
      {"ab", "%b_", 0, "text used up before _"},
      {"abc", "_%_", 1, "% between fixed characters"},
      {"ab", "a%%%b", 1, "runs of %"},
      {"a%b", "a%\\%%b", 1, "% around an escaped %"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " like " + r.pattern + " -- " + r.why);
    EXPECT_EQ(like(r.text, r.pattern), r.expected);
  }
}

// The first text holds a NUL between its letters and neither array is terminated, so a matcher
// that used strlen would see one character instead of three.
TEST(Like, WorksOnByteCountsNotTerminators) {
  const char text[] = {'a', '\0', 'b'};
  const char pattern[] = {'a', '_', 'b'};
  EXPECT_EQ(expr_like(text, 3, pattern, 3, '\\'), 1);
  // With n = 2 the text is "ab" and matches; reading on to the c would leave text over and give 0.
  EXPECT_EQ(expr_like("abc", 2, "ab", 2, '\\'), 1) << "reads only the first n bytes";
  EXPECT_EQ(expr_like("ab%", 2, "ab%", 2, '\\'), 1) << "the pattern's third byte is not read";
  const char high[] = "\xe9t\xe9";
  EXPECT_EQ(expr_like(high, 3, "\xe9_\xe9", 3, '\\'), 1) << "bytes above 127 compare as themselves";
}

// Every text over {a, b} of up to 6 characters against every pattern over
// {a, b, %, _, \} of up to 5 characters, plus a second escape character.
TEST(Like, AgreesWithTheRecursiveSearch) {
  const char alphabet_text[] = "ab";
  const char alphabet_pattern[] = "ab%_\\";
  // Both lists start with the empty string, which is tested itself and is the seed that the longer
  // strings grow from.
  std::vector<std::string> texts{""}, patterns{""};
  // Indexes from..to hold the strings of length len - 1. The end is fixed before the loop appends,
  // or the loop would chase its own output. Length 1 extends index 0 to "a" and "b", length 2
  // extends indexes 1 and 2, and so on to 127 texts.
  for (size_t len = 1, from = 0; len <= 6; ++len) {
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (char c : std::string(alphabet_text)) texts.push_back(texts[i] + c);
    from = to;
  }
  // The same growth with five characters gives 1 + 5 + 25 + 125 + 625 + 3125 = 3906 patterns.
  for (size_t len = 1, from = 0; len <= 5; ++len) {
    size_t to = patterns.size();
    for (size_t i = from; i < to; ++i)
      for (char c : std::string(alphabet_pattern)) patterns.push_back(patterns[i] + c);
    from = to;
  }
  size_t matches = 0;
  // With 'a' the escape is also a letter of the texts: pattern "ab" then means a literal b,
  // matching "b" but not "ab".
  for (char escape : {'\\', 'a'}) {
    for (const std::string& p : patterns) {
      for (const std::string& t : texts) {
        int16_t want = like_reference(t.data(), t.size(), p.data(), p.size(), escape);
        int16_t got = like(t, p, escape);
        matches += static_cast<size_t>(want);
        if (want != got) {
          ADD_FAILURE() << "text '" << t << "' pattern '" << p << "' escape '" << escape
                        << "': expected " << want << ", got " << got;
          // ADD_FAILURE does not leave the test, so this return keeps one broken rule from being
          // reported for thousands of pairs.
          return;
        }
      }
    }
  }
  EXPECT_GT(matches, 0u) << "the generated cases exercise matches as well as failures";
}

}  // namespace
}  // namespace quib
