// quib --check on broken scripts: each row is a script (and the files it
// includes), the exact findings the checker prints for it, and why the row
// exists. The scripts are written to a fresh directory, which is also where
// their include names open, and the directory is cut from the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/run.h"
#include "check/check.h"

namespace quib {
namespace {

// An aggregate filled in field order. A row that stops after three values leaves both include
// fields null, and the loop in BrokenScripts takes a null include_name as "no second file". A row
// that gives include_name must give include_text too, because write() builds a std::string from
// it.
struct Row {
  // Takes no part in the comparison. It is put in the trace, so a failed row can be told from the
  // others.
  const char* why;
  const char* script;
  // Compared with the whole output, so wording, positions, order and the final line feed all
  // count. An empty text demands that there is no finding at all. `@DIR@` stands for the test
  // directory where a message names it.
  const char* expected;
  const char* include_name = nullptr;  // an included file of the script, if any
  const char* include_text = nullptr;
};

// Positions are file:line:column, counted from 1. A block finding points at the word after the
// brace: in `{if 1}a{end}{end}` the second `{end}` has its brace in column 13 and is reported at
// 1:14. A directive that lacks its `}` is reported at the brace itself, so `<p>{ x + 1` gives 1:4.
// Rows run from top to bottom in one directory, each replacing main.qib.
const Row ROWS[] = {
    {"a clean script has no finding", "Content-Type: text/html\n\n{var int n = 3}{if n > 2}big{else}small{end}\n", ""},
    {"an if block left open is reported where it opens",
     "<p>\n{if x > 1}\nbig\n{while x < 9}{set x = x + 1}{end}\n",
     "main.qib:2:2: error: `{if}` block is not closed: no `{end}` for it\n"},
    {"a while and a proc left open", "{while 1}a\n{proc p(a)}b\n",
     "main.qib:1:2: error: `{while}` block is not closed: no `{end}` for it\n"
     "main.qib:2:2: error: `{proc}` body is not closed: no `{end}` for it\n"},
    {"a query without its end swallows the page",
     "<table>{select name from emp}<tr><td>{name}</td></tr>\n</table>\n",
     "main.qib:1:9: error: query block is not closed: a query directive runs its body up to `{end}`, so the "
     "rest of the file became the body\n"},
    {"an execute used as a statement", "{execute getpay(:id, :pay{o})}\n<p>{pay}</p>\n",
     "main.qib:1:2: error: `{execute}` opens a block that needs its `{end}`, even when nothing comes between; "
     "the rest of the file became its body\n"},
    {"a named query and a call marker open blocks too", "{q: select 1 as n}{q.n}\n{:r = execute f(:x)}{end}\n",
     "main.qib:1:2: error: query block is not closed: a query directive runs its body up to `{end}`, so the "
     "rest of the file became the body\n"},
    {"the sql block, also named, and a variable called sql",
     "{q: sql with t as (select 1 as n) select n from t}{q.n}{end}{sql select 2}{end}\n{var sql = 1}{sql}\n", ""},
    {"the sql block, also named, and a variable called sql",
     "{q: sql with t as (select 1 as n) select n from t}{q.n}{end}{sql select 2}{end}\n{var sql = 1}{sql}\n", ""},
    {"a block closed twice", "{if 1}a{end}{end}\n",
     "main.qib:1:14: error: `{end}` closes no block (a block closed twice?)\n"},
    {"else without if, at the top and inside a while", "a{else}b\n{while 0}x{else}y{end}\n",
     "main.qib:1:3: error: `{else}` without `if`\n"
     "main.qib:2:12: error: `{else}` without `if` (it stands in the `while` block of line 2, which it ends)\n"},
    {"a second else ends the if", "{if 1}a{else}b{else}c{end}\n",
     "main.qib:1:16: error: second `{else}` for the `if` of line 1, which it ends\n"
     "main.qib:1:23: error: `{end}` closes no block (a block closed twice?)\n"},
    {"a stray end inside a statement list", "{ set x = 1 end set y = 2 }\n",
     "main.qib:1:13: error: `end` here closes nothing: it is not the first word of a directive\n"},
    {"an unclosed comment in text is reported where it starts", "a\nb {* note\nc\nd\n",
     "main.qib:2:3: error: comment `{*` is not closed\n"},
    {"an unclosed comment inside a directive", "{ var x = 1 {* note\n}\nmore\n",
     "main.qib:1:13: error: comment `{*` is not closed\n"},
    {"an unclosed string", "{ var s = \"abc }\n<p>\n", "main.qib:1:11: error: text in quotes is not closed on its line\n"},
    {"an unclosed string in SQL", "{select * from t where a = 'x}{end}\n",
     "main.qib:1:28: error: text in quotes is not closed on its line\n"},
    {"a directive without its brace", "<p>{ x + 1\n", "main.qib:1:4: error: directive is not closed: no `}` for this `{`\n"},
    {"a reserved word declared as a variable", "{var day = 3}{var int `day` = 4}\n",
     "main.qib:1:6: error: `day` is a reserved word and cannot be declared as a variable; write ``day`` (in "
     "backquotes) to use it as a name\n"},
    {"a reserved word as a form field", "{input int year}\n",
     "main.qib:1:12: error: `year` is a reserved word and cannot be used as a request or environment name; write "
     "``year`` (in backquotes) to use it as a name\n"},
    {"a reserved word as a column", "{select date from t}{date}{end}\n",
     "main.qib:1:22: error: `date` is a reserved word and cannot be used as a name; write ``date`` (in "
     "backquotes) to use it as a name\n"},
    {"a reserved word as a marker's variable, also the return value's; a cast and backquotes are fine",
     "{select a::date from t where d = :date and y = :`year`}{end}\n{:day = execute f(:x{o})}{end}\n",
     "main.qib:1:35: error: `date` is a reserved word and cannot be the variable of a marker; write ``date`` (in "
     "backquotes) to use it as a name\n"
     "main.qib:2:3: error: `day` is a reserved word and cannot be the variable of a marker; write ``day`` (in "
     "backquotes) to use it as a name\n"},
    {"a built-in's name standing alone", "{select year from t}{year}{q.month}{end}\n",
     "main.qib:1:22: error: `year` is a reserved word and cannot be used as a name; write ``year`` (in "
     "backquotes) to use it as a name\n"
     "main.qib:1:30: error: `month` is a reserved word and cannot be used as a column or variable name; write "
     "``month`` (in backquotes) to use it as a name\n"},
    {"a reserved word assigned to", "{set time = 3}\n",
     "main.qib:1:6: error: `time` is a reserved word and cannot be assigned to; write ``time`` (in backquotes) "
     "to use it as a name\n"},
    {"lines that do not parse", "{ a; b }\n{ 1 + }\n{ if x = }y{end}\n{ (1 + 2 }\n{ f(1 2) }\n",
     "main.qib:1:4: error: unexpected `;`\n"
     "main.qib:2:7: error: unexpected `}`\n"
     "main.qib:3:10: error: unexpected `}`\n"
     "main.qib:4:10: error: expected `)`, found `}`\n"
     "main.qib:5:3: warning: `f(` is no built-in function; a procedure is run with `call f(...)`\n"
     "main.qib:5:7: error: expected `)` or `,`, found `2`\n"},
    {"a SQL word that does not start its directive", "{ set x = 1 select 2 }\n",
     "main.qib:1:13: error: `select` must be the first word of its directive\n"},
    {"end takes nothing after it", "{if 1}a{end x}\n",
     "main.qib:1:13: error: `end` takes nothing after it; found `x`\n"},
    {"a call before the definition, and one of a procedure never defined",
     "{call row(1)}{proc row(v)}<tr>{v}</tr>{end}{call row(2)}{call nothere}\n"
     "{proc outer()}{call later}{end}{proc later()}x{end}{call outer}\n",
     "main.qib:1:7: warning: procedure `row` is called before any definition of it, so this call runs nothing\n"
     "main.qib:1:63: warning: procedure `nothere` is never defined (in this file or its includes)\n"},
    {"procedures defined in an include count, in reading order",
     "{call esc(1)}{include \"lib.qib\"}{call esc(2)}\n",
     "main.qib:1:7: warning: procedure `esc` is called before any definition of it, so this call runs nothing\n",
     "lib.qib", "{proc esc(s)}{s}{end}\\\n"},
    {"findings in an include name the included file", "{include \"lib.qib\"}\n",
     "lib.qib:2:2: error: `{if}` block is not closed: no `{end}` for it\n", "lib.qib", "x\n{if 1}\n"},
    {"an include that does not open", "{include \"nothere.qib\"}{include name}\n",
     "main.qib:1:10: warning: include file `nothere.qib` does not open (names are opened relative to @DIR@, not "
     "to the including file)\n"},
    {"a var without type or value given a text", "{var x}{var y}{var z = 0}\n{set x = \"text\", y = 1, z = \"t\"}\n",
     "main.qib:1:6: warning: `var x` has no type and no value, so it holds a bool: the text given at main.qib:2 "
     "becomes True or False; declare it `var string x`\n"},
    {"blanks before the header line", "  {var int n = 1}\nContent-Type: text/html\n\n<p>{n}</p>\n",
     "main.qib:2:1: warning: page text is written before this header line (from main.qib:1:1, blanks and line "
     "feeds included), so the server sees no header; end the lines before it with `\\` or move it to the top\n"},
    {"a line feed before the header line", "{var int n = 1}\nStatus: 302\nLocation: /x\n\n",
     "main.qib:2:1: warning: page text is written before this header line (from main.qib:1:16, blanks and line "
     "feeds included), so the server sees no header; end the lines before it with `\\` or move it to the top\n"},
    {"joined lines and procedure bodies write nothing", "{proc p()}\n  x\n{end}\\\n{var int n = 1}\\\nContent-Type: text/plain\n\n", ""},
};

// GoogleTest makes a new fixture object for each test, so tests share no files. A test calls
// write() for its scripts first, then check(), and compares the text that comes back.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quib-check-XXXXXX";
    // A fatal failure leaves SetUp here, and GoogleTest then skips the test body, so no script is
    // written with dir_ still empty.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces the file if it exists, so a shorter script leaves no tail of the one before. Binary
  // mode keeps the bytes as given, on which the expected lines and columns depend. The stream is a
  // temporary: it is closed at the end of the statement, so the file is complete before check()
  // reads it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Runs the checker on one file of the directory and returns its findings as text that is the
  // same on every run, with the random directory name taken out.
  std::string check(const std::string& name) {
    CheckOptions options;
    options.include_dir = dir_;
    std::vector<CheckFinding> findings;
    chk_script(options, dir_ + "/" + name, &findings);
    // The expected texts list findings in a fixed order, so they are sorted before they are
    // formatted.
    chk_sort(&findings);
    std::string text = chk_format_text(findings);
    // The directory with its slash goes first, so `<dir>/main.qib:2:2` becomes `main.qib:2:2`.
    // With the two loops swapped, the result would be `@DIR@/main.qib:2:2`.
    for (size_t at; (at = text.find(dir_ + "/")) != std::string::npos;) text.erase(at, dir_.size() + 1);
    // What is left is the directory named alone, as in the message about an include that does not
    // open. The replacement does not contain the path, so searching again from the start comes to
    // an end.
    for (size_t at; (at = text.find(dir_)) != std::string::npos;) text.replace(at, dir_.size(), "@DIR@");
    return text;
  }
  // Has no slash at the end. Users add "/" themselves, and check() counts on that when it cuts
  // size() + 1 characters.
  std::string dir_;
};

TEST_F(CheckTest, BrokenScripts) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.why);
    write("main.qib", row.script);
    if (row.include_name) write(row.include_name, row.include_text);
    // EXPECT and not ASSERT: a row that fails does not keep the later ones from running.
    EXPECT_EQ(check("main.qib"), row.expected);
    // The directory outlives the row, so a file left here could be opened by a later row's script.
    if (row.include_name) std::filesystem::remove(dir_ + "/" + row.include_name);
  }
}

// A script that includes itself is read once more at most, never forever.
TEST_F(CheckTest, IncludeCycleEnds) {
  // The first directive takes columns 1 to 20, so the `if` after the next brace stands in column
  // 22. The file is both script and include, yet the open block is expected only once in the
  // output.
  write("main.qib", "{include \"main.qib\"}{if 1}\n");
  EXPECT_EQ(check("main.qib"), "main.qib:1:22: error: `{if}` block is not closed: no `{end}` for it\n");
}

// Statements and parentheses nested past the engine's depth are reported
// and stop the checker's descent instead of exhausting its stack.
TEST_F(CheckTest, DeepNestingIsAFindingNotAStackOverflow) {
  std::string ifs, parens;
  for (int i = 0; i < 20000; ++i) ifs += "if 1 ";
  for (int i = 0; i < 20000; ++i) parens += "(";
  write("main.qib", "{ " + ifs + "}\n{ set x = " + parens + "}\n");
  EXPECT_EQ(check("main.qib"),
            "main.qib:1:5011: error: nesting is deeper than 1000 levels\n"
            "main.qib:2:1012: error: nesting is deeper than 1000 levels\n");
}

// Nesting as deep as the run allows passes; one level more is an error, as
// the run reports Nesting Too Deep there, and so is far deeper nesting of
// each form (`not` too), never an exhausted stack.
TEST_F(CheckTest, NestingEndsWhereTheRunsEnds) {
  // Each form is a label and a function that builds a script nested n deep. The lambdas capture
  // nothing, which is what lets them convert to plain function pointers.
  const std::pair<const char*, std::string (*)(int)> forms[] = {
      {"parentheses", [](int n) {
         // For n = 2 the script is `{var x = ((1))}`. The parentheses balance, so depth is the
         // only thing that can be reported.
         std::string open(static_cast<size_t>(n), '('), close(static_cast<size_t>(n), ')');
         return "{var x = " + open + "1" + close + "}\n";
       }},
      {"not", [](int n) {
         std::string nots;
         for (int i = 0; i < n; ++i) nots += "not ";
         return "{var x = " + nots + "1}\n";
       }},
      {"statement-form if", [](int n) {
         // For n = 2 the script is `{if 1 if 1 "x"}`. Each `if` has the next one as its statement,
         // and the form needs no `{end}`, as the empty result at the permitted depth shows.
         std::string ifs;
         for (int i = 0; i < n; ++i) ifs += "if 1 ";
         return "{" + ifs + "\"x\"}\n";
       }},
  };
  for (const auto& [why, make] : forms) {
    SCOPED_TRACE(why);
    write("main.qib", make(MAX_NESTING_DEPTH));
    EXPECT_EQ(check("main.qib"), "");
    // One level too many pins the exact limit; 200000 shows that the descent stops early however
    // long the script is.
    for (int n : {MAX_NESTING_DEPTH + 1, 200000}) {
      write("main.qib", make(n));
      std::string found = check("main.qib");
      // Only the presence of the message is asked for, since its column differs from form to form.
      // The failure text is cut to 200 characters to stay readable.
      EXPECT_NE(found.find("error: nesting is deeper than 1000 levels"),
                std::string::npos)
          << found.substr(0, 200);
    }
  }
}

// Nothing is written first, so the new directory is empty. The failure comes back as an ordinary
// finding at 1:1, in the same format as the others.
TEST_F(CheckTest, MissingScriptIsAnError) {
  EXPECT_EQ(check("absent.qib"), "absent.qib:1:1: error: the script does not open\n");
}

}  // namespace
}  // namespace quib
