// The expression reader: precedence and association, signs, literals,
// arithmetic with its wrap-around and the division faults, three-valued
// logic, list operands, argument lists, the reports at bad tokens, and the
// recursion bound against hostile nesting.
#include <string>

#include "expr_fixture.h"

namespace quib::testing {
namespace {

using EvalTest = ExprTest;

TEST_F(EvalTest, ArithmeticAndPrecedence) {
  // Integers keep their low 32 bits: 65536 * 65536 is 2 to the power 32 and leaves 0, and
  // 4294967297 is one more than that and leaves 1. The literal 2147483648 already wraps to the
  // smallest integer, and negating that gives the same value again. Its division by -1 has no
  // 32-bit result, so it yields null like a division by zero. The time 10:20:30 counts as 10 *
  // 10000 + 20 * 100 + 30 = 102030.
  const EvalRow rows[] = {
      {"1 + 2 * 3", "7", false, "* binds tighter than +"},
      {"(1 + 2) * 3", "9", false, "parentheses"},
      {"10 - 4 - 3", "3", false, "left association"},
      {"2 * 3 - 4 * 5", "-14", false, "two tighter operands"},
      {"2 * -3", "-6", false, "sign on a right operand"},
      {"-2 * 3", "-6", false, "sign applies to the primary alone"},
      {"3 -5", "-2", false, "no negative literal: a subtraction"},
      {"7 / 2", "3", false, "integer division truncates"},
      {"-7 / 2", "-3", false, "toward zero"},
      {"7 / 2.0", "3.5", false, "integer meets float"},
      {"1.0 / 0", "inf", false, "float division by zero is IEEE"},
      {"2147483647 + 1", "-2147483648", false, "addition wraps"},
      {"-2147483647 - 2", "2147483647", false, "subtraction wraps"},
      {"65536 * 65536", "0", false, "multiplication wraps"},
      {"4294967297", "1", false, "literal digits wrap in 32 bits"},
      {"2147483648", "-2147483648", false, "one past the largest literal"},
      {"-2147483648", "-2147483648", false, "negating INT32_MIN wraps to itself"},
      {"\"2\" * \"3\"", "6", false, "number texts multiply"},
      {"\"1\" + \"2\"", "3", false, "+ is numeric, never a join"},
      {"\" 1.5 \" + 1", "2.5", false, "float text with blanks"},
      {"true + 1", "2", false, "a boolean is 0 or 1"},
      {"10:20:30 + 0", "102030", false, "a time is its hhmmss number"},
      {".5 + 3.", "3.5", false, "float literals without one side"},
      {"+\"12\"", "12", false, "+ sign makes a number"},
      {"(1 + 2", "3", false, "missing ) is accepted silently"},
      {"\"abc\" + 1", "", true, "text of letters is no number"},
      {"null * 2", "", true, "null left operand"},
      {"2 - null", "", true, "null right operand"},
      {"-null", "", true, "the sign before null is dropped"},
      {"-\"abc\"", "", true, "sign on text that is no number"},
      {"1 / 0", "", true, "FAULT: integer division by zero gives null"},
      {"-2147483648 / -1", "", true, "FAULT: INT32_MIN / -1 gives null"},
      {"5 / (3 - 3) + 1", "", true, "the null result goes on like any null"},
  };
  check_rows(run, rows, std::size(rows));
}

TEST_F(EvalTest, ResultTypes) {
  // These rows check the type and leave the text out. +"12" renders as 12 with or without the
  // conversion, so only VT_INT shows that the sign made a number of it.
  struct Row {
    const char* expr;
    uint16_t type;
    const char* why;
  } rows[] = {
      {"7 / 2", VT_INT, "integer operands stay integer"},
      {"7 / 2.0", VT_FLOAT, "a float operand makes a float"},
      {"+\"12\"", VT_INT, "integer text"},
      {"-\"1.5\"", VT_FLOAT, "float text"},
      {"4/5/1997", VT_DATE, "date literal"},
      {"10:20:30", VT_TIME, "time literal"},
      {"'x'", VT_TEXT, "text literal owns its text"},
      {"1 = 1", VT_BOOL, "comparisons give booleans"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    EXPECT_EQ(eval(r.expr).type, r.type);
  }
}

TEST_F(EvalTest, Literals) {
  // An impossible date or time is accepted as a token, but its value is null. The quote rules
  // differ by position: two quotes inside a literal stand for one, while a second literal after a
  // blank is appended to the first.
  const EvalRow rows[] = {
      {"\"ab\" \"cd\"", "abcd", false, "adjacent literals in one quote character join"},
      {"'it''s'", "it's", false, "a doubled quote stands for one"},
      {"\"\"", "", false, "the empty text is not null"},
      {"4/5/1997", "4/5/1997", false, "date literal, month first"},
      {"10:20:30", "10:20:30", false, "time literal"},
      {"13/1/1997", "", true, "month out of range: a null date, not an impossible one"},
      {"2/30/1997", "", true, "no such day"},
      {"25:00:00", "", true, "hour out of range: a null time"},
      {"12:60:00", "", true, "minute out of range"},
  };
  check_rows(run, rows, std::size(rows));

  // The second literal is left as the next token, and the result holds the first one alone.
  Outcome o = eval("\"ab\" 'cd'");
  EXPECT_EQ(o.text, "ab") << "a literal in the other quote character is not joined";
  EXPECT_EQ(o.next, "'cd'");
  Outcome bad_date = eval("13/1/1997");
  EXPECT_EQ(bad_date.type, VT_DATE) << "the null keeps the literal's type";
}

// A false operand decides and, and a true one decides or, even when the other side is null;
// otherwise a null makes the result null. That is why null and false is False but null or false is
// null.
TEST_F(EvalTest, ThreeValuedLogic) {
  // Every pair of true, false and null through `and` and `or`.
  struct Row {
    const char* a;
    const char* b;
    const char* and_result;  // "" for null
    const char* or_result;
  } rows[] = {
      {"true", "true", "True", "True"},   {"true", "false", "False", "True"},
      {"true", "null", "", "True"},       {"false", "true", "False", "True"},
      {"false", "false", "False", "False"}, {"false", "null", "False", ""},
      {"null", "true", "", "True"},       {"null", "false", "False", ""},
      {"null", "null", "", ""},
  };
  for (const Row& r : rows) {
    // Each pair is evaluated once with each operator, so the nine rows give eighteen expressions.
    for (bool is_and : {true, false}) {
      std::string e = std::string(r.a) + (is_and ? " and " : " or ") + r.b;
      SCOPED_TRACE(e);
      Outcome o = eval(e);
      const char* want = is_and ? r.and_result : r.or_result;
      EXPECT_EQ(o.text, want);
      // The empty string can stand for null in the table because a logical result that is not null
      // renders as True or False and so is not empty.
      EXPECT_EQ(o.is_null, *want == '\0');
    }
  }

  // The rows are chosen so that the wrong grouping gives a different answer. (1 or 0) and 0 would
  // be False where True is expected, not (0 and 0) would be True where False is expected, and (not
  // 1) = 2 would compare 0 with 2 and give False.
  const EvalRow grouping[] = {
      {"1 or 0 and 0", "True", false, "x or y and z is x or (y and z)"},
      {"not 1 = 2", "True", false, "not takes the whole comparison"},
      {"not 0 and 0", "False", false, "not stops at and: (not 0) and 0"},
      {"not not 0", "False", false, "not nests"},
      {"not null", "", true, "null stays null"},
      {"not \"\"", "True", false, "the empty text is false"},
      {"not \"0\"", "False", false, "any non-blank text is true"},
      {"1 + 1 = 2 and 3 > 2", "True", false, "arithmetic, comparison, logic"},
  };
  check_rows(run, grouping, std::size(grouping));
}

TEST_F(EvalTest, NamesAndListOperands) {
  // The same variable is read in both modes below: as an ordinary operand it stands for its first
  // element, 7, and as a list operand for both elements.
  run.define("a", "{7, 8}");
  run.define("s", "'x'");
  run.define("one", "1");
  run.define("two", "2");
  const EvalRow rows[] = {
      {"a", "7", false, "an array name gives its first element"},
      {"a + 1", "8", false, "and computes with it"},
      {"upper a", "7", false, "through a built-in too"},
      {"s", "x", false, "scalar variable"},
  };
  check_rows(run, rows, std::size(rows));

  struct ListRow {
    // In {1, {2, 3}, "x"} the inner list is one element, so the count is 3 although four values
    // appear in the text 123x.
    const char* expr;
    const char* expected;
    int64_t count;  // element count; -1 when the result is no array
    const char* why;
  } lists[] = {
      {"a", "[78]", 2, "a name as a list operand is the whole array"},
      {"a + 1", "8", -1, "an operator after it takes the first element"},
      {"{1, {2, 3}, \"x\"}", "[123x]", 3, "braced lists nest"},
      {"{one + two, 5}", "[35]", 2, "elements are expressions"},
      {"{1} + 1", "[1]", 1, "braces end the operand"},
      {"5 + 1", "6", -1, "any other expression"},
  };
  for (const ListRow& r : lists) {
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    // List mode is requested for every row, so a result that is no array comes from the expression
    // itself: in a + 1 the operator reduces a to 7 before adding.
    Outcome o = run.eval(r.expr, true);
    EXPECT_EQ(o.text, r.expected);
    // The indicator is an element count only when the result is an array, so it is not compared
    // for scalar rows; there it is enough that the type is not VT_ARRAY.
    if (r.count >= 0) {
      EXPECT_EQ(o.type, VT_ARRAY);
      EXPECT_EQ(o.indicator, r.count);
    } else {
      EXPECT_NE(o.type, VT_ARRAY);
    }
    EXPECT_EQ(o.errors, 0u);
  }
}

TEST_F(EvalTest, ArgumentLists) {
  run.define("one", "1");
  run.define("two", "2");
  // This call and the next render the same text, 3, and only the type tells them apart. Here upper
  // receives the finished sum and returns a text; with parentheses it returns the text 1, and
  // adding 2 to that makes an integer.
  Outcome whole = eval("upper one + two");
  EXPECT_EQ(whole.text, "3");
  EXPECT_EQ(whole.type, VT_TEXT) << "without parentheses the argument is one + two";
  Outcome first = eval("upper(one) + two");
  EXPECT_EQ(first.text, "3");
  EXPECT_EQ(first.type, VT_INT) << "with parentheses upper(one) is the left operand";

  // Three arguments are read and the second comma stops nothing: start 1 and length 1 select b.
  // The reader halts at the third comma, and neither the 9 nor the closing parenthesis is
  // consumed.
  Outcome surplus = eval("substr(\"abc\", 1, 1, 9)");
  EXPECT_EQ(surplus.text, "b");
  EXPECT_EQ(surplus.next, ",") << "surplus arguments are left unread";
  EXPECT_EQ(surplus.errors, 0u);

  // The start 1 is read, but with no comma before the 2 the length counts as null, which means the
  // rest of the text: bcd and not bc.
  Outcome no_comma = eval("substr(\"abcd\", 1 2)");
  EXPECT_EQ(no_comma.text, "bcd") << "a missing comma makes the rest of the arguments null";
  EXPECT_EQ(no_comma.next, "2");

  // The comma test follows the count of arguments read successfully: after a
  // failed first argument the second is tried at the same token, without a
  // comma, and fails there too (two reports). The token stays current, so
  // the enclosing expression then applies it as an operator: null * 5.
  Outcome failed_first = eval("ifunk(* 5)");
  EXPECT_TRUE(failed_first.is_null);
  EXPECT_EQ(failed_first.errors, 2u);
  // The built-in gave up at the * and never reached its closing parenthesis. The outer expression
  // then consumed * 5, which leaves that parenthesis as the current token.
  EXPECT_EQ(failed_first.next, ")");
}

TEST_F(EvalTest, ReportsAtBadTokens) {
  // The status is 0 when not even a first operand could be read and 1 once there was one, even if
  // a later operand fails. An undefined name counts as an operand that was read, so it has status
  // 1 and nothing left over, but a null value.
  struct Row {
    const char* expr;
    int16_t status;
    const char* next;
    const char* log;  // the report line after the file and line part
    const char* why;
  } rows[] = {
      {"- - 1", 0, "-", "Unexpected Token : -", "two signs in a row"},
      {"* 3", 0, "*", "Unexpected Token : *", "an operator cannot start an expression"},
      {")", 0, ")", "Unexpected Token : )", "a closing parenthesis"},
      {"\"abc", 0, "\"abc", "Unmatched Quotes : \"abc", "an open quote"},
      {"1 + }", 1, "}", "Unexpected Token : }", "a later operand fails: status stays 1"},
      {"nosuch", 1, "", "Undefined Name : nosuch", "undefined name, reported once"},
      {"{1, 2}", 0, "{", "Unexpected Token : {", "braces are no primary"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.expr) + " -- " + r.why);
    // The log grows across the rows, so its length is remembered here and only the part added by
    // this row is compared.
    std::string before = run.log();
    Outcome o = eval(r.expr);
    EXPECT_EQ(o.status, r.status);
    EXPECT_TRUE(o.is_null);
    EXPECT_EQ(o.next, r.next);
    // The count covers this evaluation alone: it is 1 in each row although all of them share one
    // run.
    EXPECT_EQ(o.errors, 1u);
    // The new part of the log must be equal to the expected line, not just contain it, so a second
    // message or a changed ending fails the row.
    EXPECT_EQ(run.log().substr(before.size()),
              std::string("Error in stdin at line 1, ") + r.log + "\n");
  }
}

TEST_F(EvalTest, ExpressionEndsAtNot) {
  // There is no negated infix form: the expression ends before `not`.
  const EvalRow rows[] = {
      {"1 not in {1}", "1", false, "not in"},
      {"\"a\" not like \"b\"", "a", false, "not like"},
      {"2 not between 0 and 1", "2", false, "not between"},
  };
  // The left operand stands as a complete, successful result, and the word not stays current. It
  // is up to the caller to decide what the leftover token means.
  for (const EvalRow& r : rows) {
    SCOPED_TRACE(r.expr);
    Outcome o = eval(r.expr);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.text, r.expected);
    EXPECT_EQ(o.next, "not");
  }
}

TEST_F(EvalTest, ListLiteralBraces) {
  // The reader tries an element at once and finds the closing brace, which accounts for both the
  // report and the null element. The element adds nothing to the joined text, so only the
  // indicator of 1 shows that it is there.
  Outcome empty = run.eval("{}", true);
  EXPECT_EQ(empty.indicator, 1) << "{} is one null element";
  EXPECT_EQ(empty.text, "[]");
  EXPECT_EQ(empty.errors, 1u) << "after a report for the }";

  // After the 2 a comma or a closing brace is due, but a 3 follows. The elements read so far are
  // kept, the 3 is dropped, and reading resumes behind the brace.
  Outcome unclosed = run.eval("{1, 2 3} after", true);
  EXPECT_EQ(unclosed.text, "[12]");
  EXPECT_EQ(unclosed.next, "after") << "skipped to the matching }";
  EXPECT_NE(run.log().find("Expected }, Found : 3} after"), std::string::npos) << run.log();

  // Here there is no brace to skip to, so the list ends with the input and still keeps its two
  // elements.
  Outcome at_end = run.eval("{1, 2", true);
  EXPECT_EQ(at_end.text, "[12]");
  EXPECT_EQ(at_end.errors, 1u) << "the missing } at the end of input is reported";
}

// A hostile script nests far beyond any page. Each construct that recurses
// is refused past the bound with one "Nesting Too Deep" report, and the
// evaluator returns without exhausting the stack.
TEST_F(EvalTest, DeepNestingIsBounded) {
  // The first element is 0 so that the subscript row is meaningful at every level: a[0] is 0,
  // which is again a valid subscript for the next a around it.
  run.define("a", "{0, 1}");
  // Repeats s n times, with a line break now and then so that no token is
  // cut at the line capacity.
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    // The break comes after every 32nd copy. The longest piece, "upper ", has 6 characters, so a
    // line holds at most 192 of them. A new row with a longer piece lengthens the lines in
    // proportion.
    for (int i = 0; i < n; ++i) r += (i % 32 == 31) ? s + "\n" : s;
    return r;
  };
  const int deep = 20000;
  // The expressions are built at run time, so the row owns a std::string here where the other
  // tables hold plain literals.
  struct Row {
    std::string expr;
    bool as_list;
    const char* why;
  } rows[] = {
      {repeat("(", deep) + "1" + repeat(")", deep), false, "parentheses"},
      {repeat("not ", deep) + "1", false, "not"},
      {repeat("-(", deep) + "1", false, "signs and parentheses"},
      {repeat("upper ", deep) + "1", false, "built-in arguments"},
      {repeat("@", deep) + "1", false, "joins"},
      {repeat("a[", deep) + "0" + repeat("]", deep), false, "subscripts"},
      {repeat("{", deep) + "1" + repeat("}", deep), true, "list literals"},
      {"1" + repeat(" in a", deep), false, "chained in"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    // Every row produces the same report, so the search below starts at this length; otherwise the
    // report of an earlier row would satisfy a later one.
    std::string before = run.log();
    Outcome o = run.eval(r.expr, r.as_list);
    // Only a lower limit is set, since being refused deep inside can lead to further reports, for
    // instance about tokens left unread.
    EXPECT_GE(o.errors, 1u);
    EXPECT_NE(run.log().find("Nesting Too Deep", before.size()), std::string::npos);
    // The counter has to return to 0 on the refusal path too. A level that was entered but not
    // left would lower the depth available to every later expression on the same run.
    EXPECT_EQ(run.get()->nesting, 0) << "every level entered was left";
  }

  // At the bound itself (as in the deepest call of a recursion) plain
  // operands still evaluate; only a construct that nests is refused.
  run.get()->nesting = MAX_NESTING_DEPTH;
  // The name gives its first element, 0, so 0 + 1 = 1 is true, and so is the like. The line mixes
  // arithmetic, a comparison, and and like to show that none of them needs a nesting level of its
  // own.
  Outcome plain = eval("a + 1 = 1 and \"x\" like \"x\"");
  // A single pair of braces is still accepted at the bound. In list mode a contributes both its
  // elements, so the joined text is 012.
  Outcome list = run.eval("{a, 2}", true);
  // In contrast to the braces, one parenthesis is refused here, and before it is consumed: the
  // status is 0 and the parenthesis is still the next token.
  Outcome paren = eval("(1)");
  // The counter was raised by hand, so nothing else brings it back; without this the 200
  // parentheses below would be refused at the first one.
  run.get()->nesting = 0;
  EXPECT_EQ(plain.text, "True");
  EXPECT_EQ(plain.errors, 0u);
  EXPECT_EQ(list.text, "[012]");
  EXPECT_EQ(list.errors, 0u);
  EXPECT_EQ(paren.status, 0);
  EXPECT_EQ(paren.next, "(");

  // Nesting well within the bound evaluates normally.
  Outcome fine = eval(repeat("(", 200) + "1 + 1" + repeat(")", 200));
  // All 200 levels were opened and closed around one sum, and the absence of reports shows that
  // the bound lies above this depth.
  EXPECT_EQ(fine.text, "2");
  EXPECT_EQ(fine.errors, 0u);
}

}  // namespace
}  // namespace quib::testing
