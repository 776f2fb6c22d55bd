// Patterns and form checks: captured groups (UTF-8, groups that took no
// part, no match, bad patterns), whole-text matching, a hostile pattern that
// stays fast, and the checks' messages on both sides of every bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "expr/lib_check.h"
#include "expr/lib_match.h"
#include "tests/expr/expr_fixture.h"

namespace quib::testing {
namespace {

// Exercises the pattern matcher and the form checks on two levels: directly as C++ functions,
// where limits and exact messages are tested, and as script built-ins through the expression
// evaluator, where null, numbers and omitted arguments come into play. Arrays stored with
// run.define stay in the fixture's root frame, so later evaluations in the same test can index and
// count them. A check answers with its message, and the empty text means that the value passed.
// Null and empty text both render as "", so tests that care ask for null separately.
TEST_F(ExprTest, MatchGivesTheGroups) {
  // The doubled backslashes are C++ escapes; the script text holds \d. The array has the whole
  // match at index 0 and the three groups after it, hence a count of 4.
  run.define("m", "match('on 2026-12-22 at', '(\\d+)-(\\d+)-(\\d+)')");
  EXPECT_EQ(eval("#m").text, "4");
  EXPECT_EQ(eval("m[0]").text, "2026-12-22");
  EXPECT_EQ(eval("m[3]").text, "22");
  // Array results are shown joined without a separator inside brackets. For match(12345, '3(4)')
  // the whole match "34" and the group "4" become "[344]".
  struct Row {
    const char* expr;
    const char* expected;
    const char* why;
  } rows[] = {
      {"match('abc', 'b')", "[b]", "no groups: the whole match alone"},
      {"match('abc', 'x')", "[]", "no match: the empty array"},
      {"match('', '^$')", "[]", "an empty whole match: one empty element, joined"},
      {"match('gr\xc3\xb6\xc3\x9f""e', '(.)(.)e')", "[\xc3\xb6\xc3\x9f""e\xc3\xb6\xc3\x9f]",
       "a dot is one UTF-8 character, not one byte"},
      {"match('\xe2\x82\xac""12', '^\\p{Sc}(\\d+)')", "[\xe2\x82\xac""1212]", "Unicode classes"},
      {"match('ABC', '(?i)b')", "[B]", "flags inside the pattern"},
      {"match('a+b', 'a\\+b')", "[a+b]", "escapes reach the engine"},
      {"matches('abc', '[a-c]+')", "True", "the whole text"},
      {"matches('abcd', '[a-c]+')", "False", "a match that leaves a rest"},
      {"matches('', 'x*')", "True", "the empty text"},
      {"match('x', '(')", "", "a bad pattern gives null"},
      {"matches('x', '(a')", "", "also for matches"},
      {"match('aa', '(a)\\1')", "", "backreferences would need backtracking: refused"},
      {"match(null, 'a')", "", "a null text"},
      {"match('a', null)", "", "a null pattern"},
      {"match(12345, '3(4)')", "[344]", "a number is matched as its text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Outcome o = eval(row.expr);
    // Even the rows with a bad pattern or a null argument must make no report: the script learns
    // of them only from the null result.
    EXPECT_EQ(o.errors, 0u);
    // Arrays always carry brackets here and matches gives True or False, so an expected "" can be
    // met only by null.
    EXPECT_EQ(o.is_null ? "" : o.text, row.expected) << row.expr;
  }
  // Group 1 belongs to the branch that was not taken. It still keeps its place in the array, so
  // the count is 3 and group 2 stays at index 2.
  run.define("g", "match('b', '(a)|(b)')");
  EXPECT_EQ(eval("#g").text, "3");
  EXPECT_EQ(eval("isunk(g[1])").text, "True") << "a group that took no part is null";
  EXPECT_EQ(eval("g[2]").text, "b");
  // An empty match and no match both render as "[]" in the table above; the count of 1 and the
  // non-null element tell them apart here.
  run.define("e", "match('', '^$')");
  EXPECT_EQ(eval("#e").text, "1");
  EXPECT_EQ(eval("isunk(e[0])").text, "False") << "an empty match is the empty text, not null";
}

TEST(Match, LimitsOnPatterns) {
  std::vector<std::string> groups;
  std::vector<bool> present;
  // The same run of letters serves as text and pattern, so at the limit the answer is a match, and
  // one letter more must be refused for its length alone, as its syntax is fine.
  std::string at_limit(MATCH_MAX_PATTERN, 'a');
  EXPECT_EQ(match_search(at_limit.c_str(), at_limit.c_str(), true, &groups, &present), MatchResult::matched);
  std::string past = at_limit + "a";
  EXPECT_EQ(match_search(past.c_str(), past.c_str(), true, &groups, &present), MatchResult::bad_pattern);
  // The pattern is short, but its nested counts multiply to 1000 * 1000 * 1000 copies of a, so a
  // limit on the pattern's length alone would not stop it.
  EXPECT_EQ(match_search("x", "((((((((((a{1000}){1000}){1000}))))))))", false, &groups, &present),
            MatchResult::bad_pattern)
      << "a pattern whose automaton would pass the memory bound";
}

TEST(Match, HostilePatternsStayLinear) {
  // Each pair takes a backtracking engine exponential time in the text's
  // length; here each is one pass. No timing is asserted (see bench/match):
  // the test only shows that they finish with the right answer.
  std::string text(5000, 'a');
  std::vector<std::string> groups;
  std::vector<bool> present;
  const char* patterns[] = {"(a+)+$b", "(a|a)*b", "(a*)*b", "^(a|aa)+$x", "(.*a){20}b"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    // The answer must be no_match and not bad_pattern, which shows that the patterns were accepted
    // and really run.
    EXPECT_EQ(match_search(text.c_str(), p, false, &groups, &present), MatchResult::no_match);
  }
}

TEST(Check, MessagesOnBothSidesOfTheBounds) {
  // Bounds are passed by address so that nullptr can mean "no bound on this side"; a plain number
  // could not say that, since 0 and negative bounds are valid.
  int64_t one = 1, three = 3, m5 = -5, big = INT64_MAX;
  // Both bounds are exact in binary, so the rows at the bound are not blurred by rounding. The row
  // 2.2500000000000000001 would itself round to 2.25 as a double and pass; its refusal needs a
  // comparison finer than doubles give.
  double lo = 0.5, hi = 2.25;
  // The integer rows fix what happens beyond 64 bits. With no bounds, 9223372036854775808 is
  // refused as not a whole number. Once a bound is given it counts as a number lying far out:
  // 99999999999999999999 fails 1 to 3 with the range message, yet passes when only the lower bound
  // 1 is set. The negative rows mirror this.
  struct Row {
    // Each check runs while the table is being built and its message is kept as a string, so a
    // temporary such as std::string(64, 'a') need only live as long as its own row's initialiser.
    std::string got;
    // "" means passed. Empty input passes the length, integer and e-mail checks, even with a lower
    // bound of 3; only chk_required refuses it, so a form combines the two for a mandatory field.
    const char* expected;
    const char* why;
  } rows[] = {
      {chk_required("x"), "", "filled in"},
      {chk_required(""), "Required.", "empty"},
      {chk_required(" \t\r\n"), "Required.", "blanks only"},
      {chk_required(nullptr), "Required.", "null"},
      {chk_length("abc", &one, &three), "", "at the upper bound"},
      {chk_length("abcd", &one, &three), "At most 3 characters.", "one past it"},
      {chk_length("a", &three, nullptr), "At least 3 characters.", "below the lower bound"},
      {chk_length("\xc3\xa4\xc3\xb6\xc3\xbc", &one, &three), "", "three characters in six bytes"},
      {chk_length("ab", nullptr, &one), "At most 1 character.", "singular"},
      {chk_length("", &three, nullptr), "", "empty: the field is optional"},
      {chk_integer("3", &one, &three), "", "at the bound"},
      {chk_integer("4", &one, &three), "Must be from 1 to 3.", "past it"},
      {chk_integer("0", &one, &three), "Must be from 1 to 3.", "below it"},
      {chk_integer("-6", &m5, nullptr), "Must be at least -5.", "lower bound only"},
      {chk_integer("+7", nullptr, &three), "Must be at most 3.", "upper bound only, with a sign"},
      {chk_integer(" 12 ", nullptr, nullptr), "", "blanks around"},
      {chk_integer("1.0", nullptr, nullptr), "Must be a whole number.", "a point"},
      {chk_integer("1e3", nullptr, nullptr), "Must be a whole number.", "an exponent"},
      {chk_integer("0x1F", nullptr, nullptr), "Must be a whole number.", "hexadecimal"},
      {chk_integer("-", nullptr, nullptr), "Must be a whole number.", "a sign alone"},
      {chk_integer("9223372036854775807", nullptr, &big), "", "the largest 64-bit number"},
      {chk_integer("9223372036854775808", nullptr, nullptr), "Must be a whole number.", "one past it"},
      {chk_integer("99999999999999999999", &one, &three), "Must be from 1 to 3.", "far past it, with bounds"},
      {chk_integer("99999999999999999999", &one, nullptr), "", "far past it, above a lower bound only"},
      {chk_integer("-99999999999999999999", nullptr, &three), "", "far below it, under an upper bound only"},
      {chk_integer("-99999999999999999999", &m5, nullptr), "Must be at least -5.", "far below a lower bound"},
      {chk_integer("9223372036854775808", nullptr, &big), "Must be at most 9223372036854775807.", "one past the largest bound"},
      {chk_integer("", &one, &three), "", "empty"},
      {chk_decimal("2.25", &lo, &hi), "", "at the upper bound"},
      {chk_decimal("2.26", &lo, &hi), "Must be from 0.5 to 2.25.", "past it"},
      {chk_decimal(".5", &lo, &hi), "", "no digit before the point"},
      {chk_decimal("1.", &lo, &hi), "", "no digit after the point"},
      {chk_decimal("0.49", &lo, nullptr), "Must be at least 0.5.", "below"},
      {chk_decimal("1,5", nullptr, nullptr), "Must be a number.", "a comma"},
      {chk_decimal(".", nullptr, nullptr), "Must be a number.", "a point alone"},
      {chk_decimal("1.2.3", nullptr, nullptr), "Must be a number.", "two points"},
      {chk_decimal("inf", nullptr, nullptr), "Must be a number.", "infinity"},
      {chk_decimal("nan", nullptr, nullptr), "Must be a number.", "not a number"},
      {chk_decimal("1e400", nullptr, nullptr), "Must be a number.", "an exponent"},
      {chk_decimal("2.2500000000000000001", &lo, &hi), "Must be from 0.5 to 2.25.", "past it by less than a double can tell"},
      {chk_decimal("0.4999999999999999999", &lo, nullptr), "Must be at least 0.5.", "below it by as little"},
      {chk_decimal(("1" + std::string(400, '0')).c_str(), &lo, nullptr), "", "more digits than a double holds"},
      {chk_email("ann@example.org"), "", "plain"},
      {chk_email("a.b+tag@mail.example.co.uk"), "", "dots, plus and sub-domains"},
      {chk_email("j\xc3\xb6rg@b\xc3\xbc""cher.de"), "", "UTF-8 in both parts"},
      {chk_email("ann@localhost"), "Must be an e-mail address.", "one label"},
      {chk_email("ann.example.org"), "Must be an e-mail address.", "no @"},
      {chk_email("@example.org"), "Must be an e-mail address.", "no local part"},
      {chk_email("ann@"), "Must be an e-mail address.", "no domain"},
      {chk_email(".ann@example.org"), "Must be an e-mail address.", "leading dot"},
      {chk_email("a..n@example.org"), "Must be an e-mail address.", "doubled dot"},
      {chk_email("ann@-example.org"), "Must be an e-mail address.", "label starts with a hyphen"},
      {chk_email("ann@example..org"), "Must be an e-mail address.", "empty label"},
      {chk_email("an n@example.org"), "Must be an e-mail address.", "a blank inside"},
      {chk_email("ann@exa_mple.org"), "Must be an e-mail address.", "underscore in the domain"},
      {chk_email("a\"b@example.org"), "Must be an e-mail address.", "a quote"},
      {chk_email((std::string(64, 'a') + "@example.org").c_str()), "", "the longest local part"},
      {chk_email((std::string(65, 'a') + "@example.org").c_str()), "Must be an e-mail address.", "one past it"},
      {chk_email(("a@" + std::string(63, 'b') + ".org").c_str()), "", "the longest label"},
      {chk_email(("a@" + std::string(64, 'b') + ".org").c_str()), "Must be an e-mail address.", "one past it"},
      {chk_email(""), "", "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.got, row.expected);
  }
}

// Shows how script arguments reach the checks: a null or omitted bound means no bound, bounds may
// be numeric text such as '0.5', and a number is checked as its text, so check_required(0) sees
// "0" and passes.
TEST_F(ExprTest, CheckBuiltIns) {
  struct Row {
    const char* expr;
    const char* expected;
  } rows[] = {
      {"check_required('')", "Required."},
      {"check_required(null)", "Required."},
      {"check_required(0)", ""},
      {"check_length('abcd', 1, 3)", "At most 3 characters."},
      {"check_length('abcd', 5)", "At least 5 characters."},
      {"check_length('abcd', null, 3)", "At most 3 characters."},
      {"check_integer('17', 18, 130)", "Must be from 18 to 130."},
      {"check_integer('x')", "Must be a whole number."},
      {"check_integer(42, 1, 100)", ""},
      {"check_decimal('3.5', 0, 3.25)", "Must be from 0 to 3.25."},
      {"check_decimal('3.5', '0.5', '9.5')", ""},
      {"check_email('ann@example.org')", ""},
      {"check_email('ann')", "Must be an e-mail address."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    Outcome o = eval(row.expr);
    EXPECT_EQ(o.errors, 0u);
    // A passed check must give the empty text and not null. The text comparison below cannot see
    // the difference, since null also renders as "".
    EXPECT_FALSE(o.is_null);
    EXPECT_EQ(o.text, row.expected);
  }
}

}  // namespace
}  // namespace quib::testing
