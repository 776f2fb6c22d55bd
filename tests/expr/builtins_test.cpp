// The built-in function keywords: null tests, text functions, replace in
// both modes, format's fall-backs, @ and #, the date parts, the intervals and
// the run-state values error and empty.
#include <string>

#include "expr_fixture.h"
#include "interp/interp.h"

namespace quib::testing {
namespace {

using BuiltinTest = ExprTest;

// The rows run on one context and compare three things: the null mark, the rendered text and what
// is left unread. The null mark is needed because a null and the empty text both render as "", so
// the text alone could not tell them apart.
TEST_F(BuiltinTest, NullTests) {
  const EvalRow rows[] = {
      {"ifunk(null, 5)", "5", false, "null gives the second"},
      {"ifunk(3, 5)", "3", false, "a value gives itself"},
      {"ifunk(null)", "", true, "no second argument"},
      {"isunk(null)", "True", false, "null"},
      {"isunk(\"\")", "False", false, "the empty text is not null"},
      {"isunk(1 / 0)", "True", false, "a failed division is null"},
      {"isunk nosuch_at_all + 1", "True", false, "without parentheses the rest is the argument"},
  };
  for (const EvalRow& r : rows) {
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    Outcome o = eval(r.expr);
    EXPECT_EQ(o.is_null, r.is_null);
    EXPECT_EQ(o.text, r.expected);
    // An empty rest proves that the whole expression was read. For isunk nosuch_at_all + 1 this
    // shows that the argument ran on over + 1; had it stopped at the name, the rest would not be
    // empty.
    EXPECT_EQ(o.next, "");
  }
}

TEST_F(BuiltinTest, TextFunctions) {
  // Starts count from 0: substr("abcdef", 2, 3) skips a and b and yields cde. With start
  // 2147483647 and length 1 the sum of the two does not fit in a signed 32-bit integer, so that
  // row also guards the bounds arithmetic. In the row with \xe9 the C++ escape ends at z only
  // because z is no hex digit; a letter from a to f there would become part of the escape.
  const EvalRow rows[] = {
      {"upper(\"aBc-1\")", "ABC-1", false, "letters only"},
      {"lower(\"aBc-1\")", "abc-1", false, "letters only"},
      {"upper(\"\xe9z\")", "\xe9Z", false, "bytes above 127 unchanged"},
      {"upper(12)", "12", false, "a number as text"},
      {"upper(null)", "", true, "null stays null"},
      {"substr(\"abcdef\", 2, 3)", "cde", false, "start and length"},
      {"substr(\"abcdef\", 2)", "cdef", false, "no length: the rest"},
      {"substr(\"abcdef\", 9)", "", false, "start past the end: empty text"},
      {"substr(\"abcdef\", 6)", "", false, "start at the end"},
      {"substr(\"abcdef\", -1, 2)", "ab", false, "negative start is 0"},
      {"substr(\"abcdef\", 1, -1)", "bcdef", false, "negative length is the rest"},
      {"substr(\"abcdef\", null, 2)", "ab", false, "null start is 0"},
      {"substr(\"abcdef\", \"x\", 2)", "ab", false, "text that is no number counts as missing"},
      {"substr(\"abcdef\", 0, 0)", "", false, "zero length"},
      {"substr(\"abcdef\", 0, 2147483647)", "abcdef", false, "the largest length"},
      {"substr(\"abcdef\", 2147483647, 1)", "", false, "the largest start"},
      {"substr(456, 1, 2)", "56", false, "a number as text"},
      {"substr(null, 1, 2)", "", true, "null"},
  };
  for (const EvalRow& r : rows) {
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    Outcome o = eval(r.expr);
    EXPECT_EQ(o.is_null, r.is_null);
    EXPECT_EQ(o.text, r.expected);
    // A null row is exempt from the type check. For the others the type matters where the text
    // cannot show it: upper(12) renders as 12 whether the result is a number or a text.
    if (!r.is_null) {
      EXPECT_EQ(o.type, VT_TEXT);
    }
  }
}

// Upper works on its own copy of the text: the variable is unchanged.
TEST_F(BuiltinTest, CaseMappingLeavesVariablesAlone) {
  // The value is given as script source, so a text needs its own quotes inside the C++ string; a
  // bare abc would be read as a name.
  run.define("s", "\"abc\"");
  // The order counts: upper has to run before the variable is read back, or a change made in place
  // would go unnoticed.
  EXPECT_EQ(eval("upper s").text, "ABC");
  EXPECT_EQ(eval("s").text, "abc");
}

TEST_F(BuiltinTest, Replace) {
  // Three separate elements, two of them equal to the from argument used below, so that replacing
  // whole elements changes the first and the last.
  run.define("words", "{\"a\", \"b\", \"a\"}");
  // A scalar is walked character by character, and each character is compared with the whole from
  // text. For 1212 with from 1 the characters 1, 2, 1, 2 become x, 2, x, 2; with from "ab" no
  // single character can ever be equal. An array is compared element by element instead: in {1,
  // "1"} the integer stays and the text becomes x, which joins to 1x.
  const EvalRow rows[] = {
      {"replace(\"a-b-c\", \"-\", \"+\")", "a+b+c", false, "each character equal to from"},
      {"replace(\"a-b-c\", \"-\", \"\")", "abc", false, "to the empty text"},
      {"replace(\"a-b-c\", \"-\", null)", "abc", false, "to null drops the character"},
      {"replace(\"a-b-c\", \"-\", \"<>\")", "a<>b<>c", false, "to may be longer"},
      {"replace(\"abab\", \"ab\", \"x\")", "abab", false, "a two-character from matches nothing"},
      {"replace(1212, 1, \"x\")", "x2x2", false, "numbers as text"},
      {"replace(null, \"a\", \"b\")", "", false, "null gives the empty text"},
      {"replace(\"abc\", null, \"x\")", "abc", false, "null from replaces nothing"},
      {"replace(\"abc\")", "abc", false, "missing from and to"},
      {"replace(words, \"a\", \"z\")", "zbz", false, "whole elements, joined in an expression"},
      {"replace({1, \"1\"}, 1, \"x\")", "1x", false, "elements that are no text are never compared"},
      {"replace \"a.b\", \".\", \"/\"", "a/b", false, "without parentheses"},
  };
  check_rows(run, rows, std::size(rows));

  // The second argument asks for list mode, in which the result may remain an array. The same call
  // gave the joined text zbz in the table above.
  Outcome kept = run.eval("replace(words, \"a\", \"z\")", true);
  EXPECT_EQ(kept.type, VT_ARRAY) << "in list mode an array stays an array";
  // For an array the indicator carries the element count, so 3 shows that replacing kept every
  // element. The brackets in the text below mark an array as well.
  EXPECT_EQ(kept.indicator, 3);
  EXPECT_EQ(kept.text, "[zbz]");
  Outcome scalar = run.eval("replace(\"a-b\", \"-\", \"+\")", true);
  EXPECT_EQ(scalar.type, VT_TEXT) << "a scalar is joined in list mode too";
  EXPECT_EQ(scalar.text, "a+b");
  // The operator needs a single value, so the elements are joined to zbz first, and that text
  // matches z%. List mode therefore does not guarantee an array once anything follows the call.
  Outcome then_op = run.eval("replace(words, \"a\", \"z\") like \"z%\"", true);
  EXPECT_EQ(then_op.text, "True") << "an operator after it applies to the joined text";
}

TEST_F(BuiltinTest, FormatFallbacks) {
  // A null picture leaves nothing to format with, so the number is only turned into its text. The
  // type check below is what separates this from returning the integer 12 itself.
  Outcome no_picture = eval("format(12, null)");
  EXPECT_EQ(no_picture.text, "12");
  EXPECT_EQ(no_picture.type, VT_TEXT) << "x as text";
  EXPECT_TRUE(eval("format(null, null)").is_null);

  // The flag belongs to the current scope of the run and not to one evaluation, so it has to be
  // put back to 0 afterwards, or later evaluations on this run would count as skipped code too.
  run.get()->scope->skip = 1;
  Outcome skipped = eval("format(12, \"999\")");
  run.get()->scope->skip = 0;
  EXPECT_EQ(skipped.text, "12") << "no formatting in skipped code";
  EXPECT_EQ(skipped.type, VT_TEXT);
}

TEST_F(BuiltinTest, JoinAndCount) {
  run.define("arr", "{1, 2, 3}");
  // The first element is itself a list of two and the second a scalar, so counting nested[0] gives
  // 2 and counting nested[1] gives 1.
  run.define("nested", "{{1, 2}, 3}");
  run.define("one", "1");
  // In @{1, 2} + 1 the closing brace ends what @ joins: the elements give the text 12, and the
  // addition then reads it as a number, 12 + 1 = 13. With a name there is no such end, and @one +
  // 1 joins the finished sum.
  const EvalRow rows[] = {
      {"@{1, 2, 3}", "123", false, "a braced list"},
      {"@{1, null, 2}", "12", false, "null elements add nothing"},
      {"@{\"a\", {\"b\", \"c\"}}", "abc", false, "nested lists"},
      {"@arr", "123", false, "a whole array variable"},
      {"@one + 1", "2", false, "the operand takes the rest of the expression"},
      {"@{1, 2} + 1", "13", false, "braces end the operand"},
      {"@null", "", true, "a null scalar stays null"},
      {"# arr", "3", false, "elements of an array"},
      {"# one", "1", false, "a scalar counts 1"},
      {"# nested[0]", "2", false, "a subscript selects the element counted"},
      {"# nested[1]", "1", false, "a scalar element"},
  };
  check_rows(run, rows, std::size(rows));

  // An unknown name after # gives null and one report. A token that is no name at all, as in the
  // next case, gives null without any report and stays current for the caller.
  Outcome undefined = eval("# nosuch");
  EXPECT_TRUE(undefined.is_null);
  EXPECT_EQ(undefined.errors, 1u) << "Undefined Name";
  Outcome not_a_name = eval("# 5");
  EXPECT_TRUE(not_a_name.is_null);
  EXPECT_EQ(not_a_name.next, "5") << "nothing consumed";
  EXPECT_EQ(not_a_name.errors, 0u);
}

TEST_F(BuiltinTest, DatesAndIntervals) {
  // Date literals put the month first, so d is 5 April, and month(d) and day d must give 4 and 5
  // and not the reverse.
  run.define("d", "4/5/1997");
  run.define("t", "10:20:30");
  // April has 30 days, so 5 April plus 30 days is 5 May. Four months back from month 4 leads to
  // month 0, which is December of the year before. Hour 10 plus 15 is 25, which wraps to 1. From 6
  // April 1998 back to 5 April 1997 is a little over one year, so the negative difference rounds
  // down to -2 and not toward zero to -1; the 20 minutes and 30 seconds in the minute row round
  // down to 20.
  const EvalRow rows[] = {
      {"year(d)", "1997", false, "year of a date"},
      {"month(d)", "4", false, "month"},
      {"day d", "5", false, "day, without parentheses"},
      {"hour(t)", "10", false, "hour of a time"},
      {"minute(t)", "20", false, "minute"},
      {"second(t)", "30", false, "second"},
      {"hour(d)", "", true, "a date has no hour"},
      {"year(\"4/5/1997\")", "", true, "text is not converted"},
      {"year(null)", "", true, "null"},
      {"intervaladd(day, 30, d)", "5/5/1997", false, "days carry into the month"},
      {"intervaladd(month, -4, d)", "12/5/1996", false, "months borrow from the year"},
      {"intervaladd(hour, 15, t)", "01:20:30", false, "a time wraps at midnight"},
      {"intervaladd(day, null, d)", "", true, "null count"},
      {"intervaladd(fortnight, 1, d)", "", true, "no unit keyword"},
      {"intervaldiff(day, 5/5/1997, d)", "30", false, "a minus b in days"},
      {"intervaldiff(year, d, 4/6/1998)", "-2", false, "rounded down"},
      {"intervaldiff(minute, t, 10:00:00)", "20", false, "minutes"},
      {"intervaldiff day, d, null", "", true, "null operand; no parentheses"},
  };
  check_rows(run, rows, std::size(rows));
}

TEST_F(BuiltinTest, RunStateValues) {
  // Both values are read before any state is set: error starts as a definite False, while empty
  // starts as null.
  Outcome e = eval("error");
  EXPECT_EQ(e.text, "False") << "no failure yet";
  EXPECT_FALSE(e.is_null);
  EXPECT_TRUE(eval("empty").is_null) << "no query has run";
  // The state is written straight into the run context, so no failing statement or query is
  // needed. For empty the indicator is set along with the flag, as its value has to go from null
  // to a definite True.
  run.get()->error_flag = 1;
  run.get()->empty_flag = 1;
  run.get()->empty_indicator = 0;
  EXPECT_EQ(eval("error").text, "True");
  EXPECT_EQ(eval("empty").text, "True");
  // True counts as 1 in arithmetic, so the sign yields -1 and not a boolean.
  EXPECT_EQ(eval("-error").text, "-1") << "a sign makes it a number";
}

}  // namespace
}  // namespace quib::testing

namespace quib::testing {
namespace {

// Runs `script` as a whole script; the page it wrote.
std::string run_script_page(const std::string& script) {
  // The page stays empty if the output stream cannot be made or the run does not begin, so a
  // caller that expects text sees a mismatch.
  std::string page;
  FILE* out = tmpfile();
  FILE* f = tmpfile();
  fputs(script.c_str(), f);
  // The script was just written to this stream. C requires a repositioning call between writing
  // and reading, and reading has to start at the first byte.
  rewind(f);
  RunContext ctx;
  if (out && run_begin(&ctx, out, nullptr, nullptr, run_make_globals()) == 1) {
    if (SourceBuffer* src = src_create(f, 256)) {
      // The first line has to be loaded before the runner starts; with no line to read, nothing is
      // run.
      if (src_next_line(src)) tmpl_run_file(&ctx, src);
      src_free(src);
    }
    run_finish(&ctx, nullptr);
    // The page is read after the run has been finished and before the stream is closed, because a
    // temporary file vanishes when it is closed.
    page = stream_text(out);
  }
  if (out) fclose(out);
  fclose(f);
  return page;
}

// A record cleared with `payload = {}` kept the bytes beyond the union's
// first member under some compilers; a text pointer left there was freed
// later (replace of a string crashed a clang build every time).
TEST(ValueRecords, ClearedPayloadsHoldNoStaleBytes) {
  // The first row replaces a with a missing third argument, which drops the character, so only the
  // full stop after the call reaches the page. That full stop also shows that the script went on
  // past the replacement. The second row does the same with a variable that has a value, and the
  // third copies a date from an untyped variable into a date variable.
  const std::pair<const char*, const char*> rows[] = {
      {"{var string s}{replace(\"a\",\"a\")}.", "."},
      {"{var string s = \"x-y\"}{replace(s, \"-\", \"+\")}.", "x+y."},
      {"{var t = 12/25/2026}{var date d = t}{d}", "12/25/2026"},
  };
  for (const auto& [script, page] : rows) {
    SCOPED_TRACE(script);
    EXPECT_EQ(run_script_page(script), page);
  }
}

}  // namespace
}  // namespace quib::testing
