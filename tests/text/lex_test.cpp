// The lexer: token kinds and codes (numbers, dates, quotes, operator
// pairing, keywords), directives over several lines, comments, token text
// copies, over-long tokens, and resynchronising at a directive's brace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/text/text_fixture.h"

namespace quib {
namespace {

using testing::file_source;
using testing::LexContext;

// Runs the lexer over short literal texts and compares the tokens, the cursor and the log with
// what each case expects. Most tests follow one path: file_source turns a string into a buffer,
// src_next_line loads its first line, and the lexer is then called until it returns 0, reading
// further lines by itself. The tests of token text and keywords need no buffer: they build a Token
// by hand or walk the KEYWORDS table. Errors and warnings are read back through the log of a
// LexContext created for that case, so no report carries over into the next one.
struct Tok {
  uint16_t code;
  std::string text;  // the token as in the line
  bool operator==(const Tok& o) const { return code == o.code && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  // Codes print in hex, and std::dec puts the stream back afterwards, because std::hex stays in
  // force for later numbers in the same failure message.
  return os << "{0x" << std::hex << t.code << std::dec << " '" << t.text << "'}";
}

// Every token of `content` up to the end of input, by the full lexer (or the
// raw one).
std::vector<Tok> lex_all(const std::string& content, bool raw = false) {
  LexContext lc;
  SourceOwner src = file_source(content);
  SourceBuffer* b = src.get();
  // The lexer expects a loaded line, so this comes before the first call. The result is ignored on
  // purpose: for empty content there is no line, and the loop must then end at once with TK_END.
  src_next_line(b);
  std::vector<Tok> out;
  Token tok;
  while (raw ? lex_next_raw(b, &tok) : lex_next(lc.get(), b, &tok)) {
    // The text is copied straight away, since the token only points into the current line and the
    // next call may read another line over it.
    out.push_back({tok.code, std::string(lex_token_view(tok))});
    EXPECT_EQ(b->cursor, tok.begin + tok.length) << "the cursor follows the token";
  }
  // A return of 0 must still fill in the token, so the end of input can be told from a loop that
  // stopped on something else.
  EXPECT_EQ(tok.code, TK_END);
  return out;
}

struct LexRow {
  // A C string, so a row cannot hold a NUL byte; the input would end there.
  const char* input;
  std::vector<Tok> tokens;
  const char* why;
};

TEST(Lexer, TokenKindsAndCodes) {
  // Several rows pin how the lexer falls back after looking ahead. In "12:30.5" the third group is
  // missing, so only "12" is taken, then the colon, and "30.5" is lexed afresh as a float. In
  // "a<-1" the "<" is tried with the "-" behind it, matches no operator, and shrinks to one
  // character, leaving "-" for the next call.
  const LexRow rows[] = {
      {"12/25/1997", {{TK_DATE, "12/25/1997"}}, "three groups make a date"},
      {"12/25", {{TK_INTEGER, "12"}, {OP_DIV, "/"}, {TK_INTEGER, "25"}}, "two groups are a division"},
      {"12/25/", {{TK_INTEGER, "12"}, {OP_DIV, "/"}, {TK_INTEGER, "25"}, {OP_DIV, "/"}},
       "a separator without digits after it"},
      {"10:30:00", {{TK_TIME, "10:30:00"}}, "three groups make a time"},
      {"1/2:3", {{TK_INTEGER, "1"}, {OP_DIV, "/"}, {TK_INTEGER, "2"}, {KW_COLON, ":"}, {TK_INTEGER, "3"}},
       "mixed separators are no date"},
      {"12:30.5", {{TK_INTEGER, "12"}, {KW_COLON, ":"}, {TK_FLOAT, "30.5"}}, "a time needs its third group"},
      {"3.14 3. .5", {{TK_FLOAT, "3.14"}, {TK_FLOAT, "3."}, {TK_FLOAT, ".5"}}, "floats"},
      {"1.2.3", {{TK_FLOAT, "1.2"}, {TK_FLOAT, ".3"}}, "a second point starts a new float"},
      {"a.b", {{TK_NAME, "a"}, {KW_DOT, "."}, {TK_NAME, "b"}}, "a qualified name"},
      {"1e5 -7", {{TK_INTEGER, "1"}, {TK_NAME, "e5"}, {OP_SUB, "-"}, {TK_INTEGER, "7"}},
       "no exponent, no sign"},
      {"_x9 y_", {{TK_NAME, "_x9"}, {TK_NAME, "y_"}}, "names with underscores and digits"},
      {"a<=b", {{TK_NAME, "a"}, {OP_LE, "<="}, {TK_NAME, "b"}}, "a pair operator"},
      {"a< =b", {{TK_NAME, "a"}, {OP_LT, "<"}, {OP_EQ, "="}, {TK_NAME, "b"}}, "a blank splits the pair"},
      {"a<-1", {{TK_NAME, "a"}, {OP_LT, "<"}, {OP_SUB, "-"}, {TK_INTEGER, "1"}}, "no pair: narrowed back"},
      {"(-x)", {{KW_LPAREN, "("}, {OP_SUB, "-"}, {TK_NAME, "x"}, {KW_RPAREN, ")"}}, "( then -"},
      {"<> >=", {{OP_NE, "<>"}, {OP_GE, ">="}}, "the other pairs"},
      {"{}", {{KW_LBRACE, "{"}, {KW_RBRACE, "}"}}, "braces stay single"},
      {"a<'x'", {{TK_NAME, "a"}, {OP_LT, "<"}, {TK_QUOTED, "'x'"}}, "a quote is never paired"},
      {"x; \xe9", {{TK_NAME, "x"}, {TK_CHAR, ";"}, {TK_CHAR, "\xe9"}}, "characters without a keyword"},
      {"If SELECT if select", {{TK_NAME, "If"}, {TK_NAME, "SELECT"}, {KW_IF, "if"}, {KW_SELECT, "select"}},
       "keywords are lower case only"},
      {"`select` `a b`", {{TK_NAME, "`select`"}, {TK_NAME, "`a b`"}}, "backquoted text is always a name"},
      {"'it''s' \"x\"\"y\"", {{TK_QUOTED, "'it''s'"}, {TK_QUOTED, "\"x\"\"y\""}}, "doubled quotes"},
      {"'' \"\"", {{TK_QUOTED, "''"}, {TK_QUOTED, "\"\""}}, "empty quoted texts"},
      {"'abc def\nx", {{TK_OPEN_QUOTE, "'abc def"}, {TK_NAME, "x"}}, "an open quote runs to the line end"},
      {"'a''\nx", {{TK_OPEN_QUOTE, "'a''"}, {TK_NAME, "x"}}, "a doubled quote does not close"},
      {"a {* x {* y *} z *} b", {{TK_NAME, "a"}, {TK_NAME, "b"}}, "a nested comment is skipped whole"},
      {"a {**} b", {{TK_NAME, "a"}, {TK_NAME, "b"}}, "{**} is an empty comment"},
      {"a {*} b *} c", {{TK_NAME, "a"}, {TK_NAME, "c"}}, "{*} does not close itself"},
      {"a {* b\n\nc *}d", {{TK_NAME, "a"}, {TK_NAME, "d"}}, "a comment over lines"},
      {"a {* never closed\nb", {{TK_NAME, "a"}}, "an open comment ends the input"},
      {"", {}, "no input"},
  };
  for (const LexRow& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(lex_all(row.input), row.tokens);
  }
}

TEST(Lexer, RawLexerOnlyClassifies) {
  // The raw lexer looks nothing up: "if" stays a name, "<=" stays two TK_CHAR tokens, and
  // backquoted text has its own code, which the full lexer turns into TK_NAME.
  EXPECT_EQ(lex_all("if `a` <= 1", true),
            (std::vector<Tok>{{TK_NAME, "if"}, {TK_BACKQUOTED, "`a`"}, {TK_CHAR, "<"}, {TK_CHAR, "="},
                              {TK_INTEGER, "1"}}));
}

TEST(Lexer, DirectiveOverLinesLexesAsOnOneLine) {
  EXPECT_EQ(lex_all("set\n  x\n=\n\n 1 }"), lex_all("set x = 1 }"));
  // Carriage returns and the tab must vanish like blanks, and the line end after the brace must
  // add no token.
  EXPECT_EQ(lex_all("set\r\n x =\t1 }\r\n"), lex_all("set x = 1 }"));
}

TEST(Lexer, LongTokensStayWhole) {
  // A line far above the first line capacity: every token is whole (they
  // used to be cut at 32767 bytes, and a cut quote read as unmatched).
  struct Row {
    std::string line;
    std::vector<std::pair<uint16_t, size_t>> tokens;
    const char* why;
  };
  // Lengths count the quote characters: 100,000 bytes between two quotes give 100002, while the
  // unmatched quote adds only its opening one, 40001.
  const Row rows[] = {
      {std::string(40000, 'n'), {{TK_NAME, 40000}}, "a name"},
      {std::string(32768, '7'), {{TK_INTEGER, 32768}}, "one past the old largest length"},
      {"'" + std::string(100000, 'q') + "' x", {{TK_QUOTED, 100002}, {TK_NAME, 1}}, "a quote of 100,000 bytes"},
      {"'" + std::string(40000, 'q'), {{TK_OPEN_QUOTE, 40001}}, "an unmatched quote runs to the line's end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    LexContext lc;
    SourceOwner src = file_source(row.line + "\n", 256);
    src_next_line(src.get());
    std::vector<std::pair<uint16_t, size_t>> got;
    Token tok;
    while (lex_next(lc.get(), src.get(), &tok)) got.emplace_back(tok.code, static_cast<size_t>(tok.length));
    EXPECT_EQ(got, row.tokens);
  }
}

// A name is compared by its first 256 characters; a longer one stays one
// token, and the bound is written to the log instead of being met silently.
TEST(Lexer, NamesPastTheScratchSizeAreLogged) {
  // 256 is the last length that fits and 257 the first that does not.
  for (size_t n : {size_t{256}, size_t{257}}) {
    SCOPED_TRACE(n);
    LexContext lc;
    SourceOwner src = file_source(std::string(n, 'n') + "\n", 256);
    src_next_line(src.get());
    Token tok;
    ASSERT_EQ(lex_next(lc.get(), src.get(), &tok), 1);
    // The bound applies to comparing names, so the token itself keeps its full length.
    EXPECT_EQ(tok.length, static_cast<int32_t>(n));
    // One check covers both sides: the message must appear for 257 and must be absent for 256.
    EXPECT_EQ(lc.log().find("longer than 256 characters") != std::string::npos, n > 256);
  }
}

TEST(LexerText, CopiesWithinTheTokenAndTheMaximum) {
  struct Row {
    const char* text;
    int16_t length;  // of the token, may be less than the text
    // Counts characters without the closing NUL: a maximum of 2 turns 'abc' into "ab" and needs
    // three bytes.
    int max;
    const char* expected;
    const char* why;
  };
  // The last character of a quoted token is taken for its closing quote and dropped, so 'abc with
  // length 4 yields "ab". With "'a'''" cut to length 4, the content is a and one quote whose
  // partner is that last character, so the copy stops after "a".
  const Row rows[] = {
      {"'it''s'", 7, 256, "it's", "a doubled apostrophe"},
      {"\"x\"\"y\"", 6, 256, "x\"y", "a doubled double quote"},
      {"`a b`", 5, 256, "a b", "backquotes are stripped"},
      {"'a\"b'", 5, 256, "a\"b", "another quote character is plain"},
      {"'a'b'", 5, 256, "a", "a lone quote ends the copy"},
      {"'a'''", 4, 256, "a", "a pair straddling the token's end is not read"},
      {"'abc'", 5, 2, "ab", "cut at the maximum"},
      {"'abc", 4, 256, "ab", "an open quote loses its last character"},
      {"'", 1, 256, "", "a lone quote has no content"},
      {"name", 4, 256, "name", "plain text"},
      {"names", 4, 256, "name", "only the token's length"},
      {"name", 4, 0, "", "maximum 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Each row gets TK_QUOTED, even the plain and backquoted ones, so quotes must be stripped by
    // the first character of the text and not by the code.
    Token tok{row.text, row.length, TK_QUOTED};
    // Smaller than the maximum of 256 passed by most rows, so a row's expected text may have at
    // most 14 characters: the NUL and one untouched '#' must fit behind it.
    char dest[16];
    memset(dest, '#', sizeof dest);
    EXPECT_STREQ(lex_token_text(&tok, dest, row.max), row.expected);
    // The byte behind the NUL must still be the filler, which shows that nothing was written past
    // the end of the copy.
    EXPECT_EQ(dest[strlen(row.expected) + 1], '#');
    char* dup = lex_token_dup(&tok);
    ASSERT_NE(dup, nullptr);
    // The duplicate has no maximum, so rows whose maximum cuts the text, such as 2 for a token of
    // 5, cannot be compared with it.
    if (row.max >= row.length) {
      EXPECT_STREQ(dup, row.expected);
    }
    // The duplicate belongs to the caller and is released with free, not delete.
    free(dup);
  }
  // The scratch maximum: 256 characters of a 300-character name.
  std::string long_name(300, 'k');
  Token tok{long_name.c_str(), 300, TK_NAME};
  char scratch[SCRATCH_SIZE];
  // One byte is held back for the NUL.
  EXPECT_EQ(strlen(lex_token_text(&tok, scratch, SCRATCH_SIZE - 1)), 256u);
}

TEST(Keywords, TableOrderAndCodes) {
  // Codes 8 to 63 each once, in order, then the 16 operators.
  for (int i = 0; i < 56; ++i) EXPECT_EQ(KEYWORDS[i].code, 8 + i) << KEYWORDS[i].text;
  // The 56 entries before these have code 8 + index, so index 55 holds code 63 and the operators
  // start at index 56.
  for (int i = 56; i < KEYWORD_COUNT; ++i) EXPECT_TRUE(lex_is_operator(KEYWORDS[i].code)) << KEYWORDS[i].text;
  // The rows with 0 are misses: lookup is case-sensitive, needs the whole word and finds nothing
  // for an empty text.
  const std::pair<const char*, uint16_t> samples[] = {
      {"error", KW_ERROR}, {"select", KW_SELECT}, {"timestamp", KW_TIMESTAMP}, {"output", KW_OUTPUT},
      {"*", OP_MUL},       {"<>", OP_NE},         {"like", OP_LIKE},           {"or", OP_OR},
      {"Set", 0},          {"sets", 0},           {"", 0},                     {"<<", 0},
  };
  for (const auto& [text, code] : samples) EXPECT_EQ(lex_keyword(text), code) << text;
  // Every keyword is found under its own code.
  for (const KeywordDef& k : KEYWORDS) EXPECT_EQ(lex_keyword(k.text), k.code) << k.text;
  // The built-ins that read arguments: all of them but null, error and empty.
  const uint16_t reading[] = {KW_FORMAT, KW_IFUNK, KW_ISUNK, KW_AT,     KW_HASH,        KW_SUBSTR,
                              KW_REPLACE, KW_YEAR, KW_MONTH, KW_DAY,    KW_HOUR,        KW_MINUTE,
                              KW_SECOND, KW_INTERVALADD, KW_INTERVALDIFF, KW_UPPER,   KW_LOWER};
  int count = 0;
  for (const KeywordDef& k : KEYWORDS) count += lex_reads_arguments(k.code) ? 1 : 0;
  // An equal count, together with every listed code answering true below, means no other table
  // entry reads arguments.
  EXPECT_EQ(count, static_cast<int>(std::size(reading)));
  for (uint16_t code : reading) EXPECT_TRUE(lex_reads_arguments(code)) << code;
  EXPECT_FALSE(lex_reads_arguments(KW_NULL));
  EXPECT_FALSE(lex_reads_arguments(OP_ADD));
}

struct SkipRow {
  const char* content;
  // 1 when the matching brace was found and passed, 0 when the input ended first.
  int16_t result;
  const char* rest;   // the current line from the cursor afterwards
  const char* log;    // the report, empty when none
  const char* why;
};

TEST(SkipDirective, ResynchronisesAtTheMatchingBrace) {
  // The report is made before anything is skipped, so it shows the line as it stood at the cursor,
  // and in the row over three lines only "a". A blank before the brace is already an error, yet
  // the skip still succeeds with 1.
  const SkipRow rows[] = {
      {"} after\n", 1, " after", "", "the brace at the cursor"},
      {"x y } after\n", 1, " after", "Error in stdin at line 1, Expected }, Found : x y } after\n",
       "reported with the rest of the line"},
      {"a {b} c} tail\n", 1, " tail", "Error in stdin at line 1, Expected }, Found : a {b} c} tail\n",
       "inner braces nest"},
      {"a '}' \"}\" `}` b} tail\n", 1, " tail",
       "Error in stdin at line 1, Expected }, Found : a '}' \"}\" `}` b} tail\n", "braces in quotes"},
      {"a {* } *} b} tail\n", 1, " tail", "Error in stdin at line 1, Expected }, Found : a {* } *} b} tail\n",
       "braces in comments"},
      {"a\nb\n} tail\n", 1, " tail", "Error in stdin at line 1, Expected }, Found : a\n", "over lines"},
      {" }\n", 1, "", "Error in stdin at line 1, Expected }, Found :  }\n", "the brace must be at the cursor"},
      {"a {\n}\n", 0, "", "Error in stdin at line 1, Expected }, Found : a {\n", "the input ends first"},
  };
  for (const SkipRow& row : rows) {
    SCOPED_TRACE(row.why);
    LexContext lc;
    SourceOwner src = file_source(row.content);
    src_next_line(src.get());
    EXPECT_EQ(lex_skip_directive(lc.get(), src.get()), row.result);
    EXPECT_STREQ(src.get()->cursor, row.rest);
    EXPECT_EQ(lc.log(), row.log);
    // One skip counts as one error, however many tokens or lines it passes.
    EXPECT_EQ(lc.get()->error_count, row.log[0] ? 1u : 0u);
  }
}

TEST(SkipDirective, DetailIsCutToTheScratchText) {
  LexContext lc;
  SourceOwner src = file_source(std::string(400, 'z') + "}\n", 1024);
  src_next_line(src.get());
  // Only the reported text is cut: the skip itself must pass all 400 characters to reach the
  // brace.
  EXPECT_EQ(lex_skip_directive(lc.get(), src.get()), 1);
  EXPECT_EQ(lc.log(), "Error in stdin at line 1, Expected }, Found : " + std::string(256, 'z') + "\n");
}

}  // namespace
}  // namespace quib
