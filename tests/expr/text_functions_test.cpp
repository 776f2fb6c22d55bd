// The named string functions and the escaping functions, one table of cases
// per function: the empty text, null, numbers, dates, arrays, UTF-8
// characters of 2, 3 and 4 bytes and invalid bytes. Positions and lengths
// count characters; no result may hold a cut character.
#include <string>

#include "base/utf8.h"
#include "expr/lib_text.h"
#include "expr_fixture.h"

namespace quib::testing {
namespace {

using TextFunctionTest = ExprTest;

// C = U+010C (2 bytes), E = U+20AC euro (3 bytes), D = U+10428 Deseret
// small long i (4 bytes), X = an invalid byte.
#define C2 "\xC4\x8C"
// The digit in a macro's name is its length in bytes. A hex escape ends with its own literal, so
// C2 "apek" is two bytes and four letters; written as one literal, the a would be read as a
// further hex digit.
#define E3 "\xE2\x82\xAC"
#define D4 "\xF0\x90\x90\xA8"
// The byte 0xFF occurs nowhere in valid UTF-8, so no neighbouring piece can complete it to a
// character.
#define X1 "\xFF"

// A row holds an expression, the text expected, whether the result is null, and the reason. The
// last rows fix how malformed input is counted: every byte of a rejected sequence counts by
// itself, so C0 AF gives 2 and ED A0 80 gives 3, though both have the outward form of one
// character.
TEST_F(TextFunctionTest, Length) {
  const EvalRow rows[] = {
      {"length(\"\")", "0", false, "the empty text"},
      {"length(null)", "", true, "null"},
      {"length(12345)", "5", false, "a number as its text"},
      {"length(-1.5)", "4", false, "a float as its text"},
      {"length(4/5/1997)", "8", false, "a date as its text 4/5/1997"},
      {"length(\"" C2 "apek\")", "5", false, "a 2-byte character counts one"},
      {"length(\"" E3 D4 "\")", "2", false, "3- and 4-byte characters"},
      {"length(\"a" X1 "b\")", "3", false, "an invalid byte counts one"},
      {"length(\"\xC4\")", "1", false, "a cut sequence is one invalid byte"},
      {"length(\"\xE2\x82\")", "2", false, "two bytes of a cut 3-byte sequence: two invalid bytes"},
      {"length(\"\xC0\xAF\")", "2", false, "an overlong form is not a character"},
      {"length(\"\xED\xA0\x80\")", "3", false, "a surrogate is not a character"},
  };
  // std::size takes the count from the array, so a row added to the table runs without a further
  // edit.
  check_rows(run, rows, std::size(rows));
}

// Null stays null, while a text of blanks becomes the empty text. The last row guards against
// trimming by byte: 0xA0 is the no-break space in Latin-1, but alone in UTF-8 it is an invalid
// byte and has to come back.
TEST_F(TextFunctionTest, Trim) {
  const EvalRow rows[] = {
      {"trim(\"  a b \t\")", "a b", false, "both ends, the inner blank stays"},
      {"ltrim(\"  a \")", "a ", false, "the start only"},
      {"rtrim(\"  a \")", "  a", false, "the end only"},
      {"trim(\"   \")", "", false, "only blanks: the empty text"},
      {"trim(\"\")", "", false, "the empty text"},
      {"trim(null)", "", true, "null"},
      {"trim(42)", "42", false, "a number"},
      {"trim(\" " C2 E3 D4 " \")", C2 E3 D4, false, "characters beyond ASCII are no blanks"},
      {"trim(\"\xA0x\xA0\")", "\xA0x\xA0", false, "invalid bytes are kept"},
  };
  check_rows(run, rows, std::size(rows));
}

// A start moves where the search begins, not where counting begins: "c" from 3 in "abcabc" is
// still at 5. Before the x in the mixed text stand 2 + 3 + 4 = 9 bytes but three characters, so 3
// is right. The euro sign is E2 82 AC; a plain byte search would find 82 inside it, and the row
// demands null. A start equal to the length is still valid for an empty needle, one more is not.
TEST_F(TextFunctionTest, Find) {
  const EvalRow rows[] = {
      {"find(\"abcabc\", \"c\")", "2", false, "the first occurrence, 0-based"},
      {"find(\"abcabc\", \"c\", 3)", "5", false, "at or after a start"},
      {"find(\"abc\", \"x\")", "", true, "absent: null"},
      {"find(\"abc\", \"\")", "0", false, "the empty text is found at the start"},
      {"find(\"abc\", \"\", 3)", "3", false, "... also at the end"},
      {"find(\"abc\", \"\", 4)", "", true, "a start past the end finds nothing"},
      {"find(\"\", \"a\")", "", true, "in the empty text"},
      {"find(null, \"a\")", "", true, "null text"},
      {"find(\"a\", null)", "", true, "null needle"},
      {"find(1997, 9)", "1", false, "numbers as texts"},
      {"find(\"" C2 E3 D4 "x\", \"x\")", "3", false, "the position counts characters, not bytes"},
      {"find(\"" C2 E3 D4 "x\", \"" D4 "\")", "2", false, "a 4-byte needle"},
      {"find(\"" E3 "\", \"\x82\")", "", true, "a byte inside a character is never found"},
      {"find(\"" X1 "a\", \"a\")", "1", false, "an invalid byte counts one"},
      {"find(\"abc\", \"c\", -5)", "2", false, "a negative start is 0"},
  };
  check_rows(run, rows, std::size(rows));
}

// After a match the search goes on behind it: in "aaa" the first two letters become b and the
// single a left over cannot match "aa". A "$0" in the replacement is plain text, not a reference
// to the match. Null differs by argument: a null text gives null, a null replacement acts as the
// empty text. The last row holds the separate replace keyword to its own result, the text
// unchanged.
TEST_F(TextFunctionTest, ReplaceAll) {
  const EvalRow rows[] = {
      {"replaceall(\"a$.b$.\", \"$.\", \"$0.\")", "a$0.b$0.", false, "a two-character from, the filed case"},
      {"replaceall(\"aaa\", \"aa\", \"b\")", "ba", false, "left to right, not overlapping"},
      {"replaceall(\"abc\", \"\", \"x\")", "abc", false, "an empty from changes nothing"},
      {"replaceall(\"abc\", \"b\", null)", "ac", false, "a null to removes"},
      {"replaceall(\"\", \"a\", \"b\")", "", false, "the empty text"},
      {"replaceall(null, \"a\", \"b\")", "", true, "null"},
      {"replaceall(1212, 1, \"x\")", "x2x2", false, "a number"},
      {"replaceall(\"" C2 "a" C2 "\", \"" C2 "\", \"" D4 "\")", D4 "a" D4, false, "multi-byte both ways"},
      {"replaceall(\"" E3 "\", \"\x82\", \"x\")", E3, false, "never inside a character"},
      {"replace(\"a$.b\", \"$.\", \"$0.\")", "a$.b", false, "the replace keyword keeps swapping single characters"},
  };
  check_rows(run, rows, std::size(rows));
}

// The arrays go through json because a row compares one text, and the JSON form shows empty parts
// and their number. Splitting 2026 at 2 shows the rule: a separator at the very start leaves an
// empty first part, then come 0 and 6. The empty text is the exception, with no parts instead of
// one empty part.
TEST_F(TextFunctionTest, SplitAndJoin) {
  const EvalRow rows[] = {
      {"json(split(\"a,b,,c\", \",\"))", "[\"a\",\"b\",\"\",\"c\"]", false, "empty parts are kept"},
      {"json(split(\"a,\", \",\"))", "[\"a\",\"\"]", false, "a trailing separator gives an empty last part"},
      {"json(split(\"\", \",\"))", "[]", false, "the empty text gives no parts"},
      {"json(split(\"ab\", \";\"))", "[\"ab\"]", false, "no separator: one part"},
      {"json(split(\"" C2 E3 D4 X1 "\", \"\"))", "[\"" C2 "\",\"" E3 "\",\"" D4 "\",\"\\ufffd\"]", false,
       "an empty separator splits into characters"},
      {"json(split(\"a::b\", \"::\"))", "[\"a\",\"b\"]", false, "a two-character separator"},
      {"split(null, \",\")", "", true, "null"},
      {"json(split(2026, 2))", "[\"\",\"0\",\"6\"]", false, "numbers as texts"},
      {"join(split(\"a,b,c\", \",\"), \" | \")", "a | b | c", false, "join undoes split"},
      {"join(split(\"abc\", \"\"))", "abc", false, "no separator"},
      {"join(\"x\", \",\")", "x", false, "a scalar is its own text"},
      {"join(null, \",\")", "", true, "null"},
      {"join(split(\"\", \",\"), \",\")", "", false, "no elements: the empty text"},
  };
  check_rows(run, rows, std::size(rows));
  // The array is defined after the first table has run, since only the rows below use it.
  run.define("a", "{1, null, 4/5/1997, {\"x\", \"y\"}}");
  // The same array tells the two functions apart: join flattens four elements into five fields and
  // writes the null as nothing, while json keeps the nesting, the null and an ISO date.
  const EvalRow arrays[] = {
      {"join(a, \";\")", "1;;4/5/1997;x;y", false, "null is empty, nested arrays are walked"},
      {"json(a)", "[1,null,\"1997-04-05\",[\"x\",\"y\"]]", false, "an array as a JSON array"},
  };
  check_rows(run, arrays, std::size(arrays));
}

// The fill makes up the missing characters: "ab" to width 5 needs three, so "xy" gives x, y, x.
// With the 4-byte and the 3-byte character as fill and one place missing, the whole first one is
// used. In substring a negative start becomes 0 without shortening the count, so -2 with count 1
// still gives "a". The last row ties the functions together: find gives 2 for the y, where a byte
// offset would be 3.
TEST_F(TextFunctionTest, PadAndSubstring) {
  const EvalRow rows[] = {
      {"lpad(7, 3, 0)", "007", false, "a number padded with zeros"},
      {"lpad(\"ab\", 4)", "  ab", false, "the default fill is a blank"},
      {"rpad(\"ab\", 5, \"xy\")", "abxyx", false, "a longer fill is repeated and cut at a character"},
      {"rpad(\"ab\", 4, \"" D4 E3 "\")", "ab" D4 E3, false, "the fill counts characters"},
      {"rpad(\"ab\", 3, \"" D4 E3 "\")", "ab" D4, false, "the fill is cut between characters"},
      {"lpad(\"" C2 C2 "\", 3, \"-\")", "-" C2 C2, false, "the text counts characters"},
      {"lpad(\"abc\", 2)", "abc", false, "a wider text is never cut"},
      {"lpad(\"abc\", null)", "abc", false, "a null width changes nothing"},
      {"lpad(\"abc\", 5, \"\")", "abc", false, "an empty fill changes nothing"},
      {"lpad(null, 3)", "", true, "null"},
      {"lpad(\"\", 2, \"*\")", "**", false, "the empty text"},
      {"lpad(\"a\", 1000001)", "", true, "wider than the bound: null (and a log line)"},
      {"substring(\"" C2 "apek\", 0, 1)", C2, false, "the whole first character, never a byte of it"},
      {"substring(\"" C2 E3 D4 "z\", 1, 2)", E3 D4, false, "3- and 4-byte characters"},
      {"substring(\"abc\", 1)", "bc", false, "no count: the rest"},
      {"substring(\"abc\", -2, 1)", "a", false, "a negative start is 0"},
      {"substring(\"abc\", 1, -1)", "bc", false, "a negative count is the rest"},
      {"substring(\"abc\", 9)", "", false, "past the end: the empty text"},
      {"substring(null, 0)", "", true, "null"},
      {"substring(12345, 1, 2)", "23", false, "a number"},
      {"substring(\"a" X1 "b\", 1, 1)", X1, false, "an invalid byte is one character"},
      {"substring(\"x" C2 "y\", find(\"x" C2 "y\", \"y\"))", "y", false, "find's positions are substring's"},
  };
  check_rows(run, rows, std::size(rows));
}

TEST_F(TextFunctionTest, CaseMapping) {
  const EvalRow rows[] = {
      {"uppercase(\"\xC4\x8D" "apek\")", C2 "APEK", false, "c with caron, the filed case"},
      {"upper(\"\xC4\x8D" "apek\")", "\xC4\x8D" "APEK", false, "the upper keyword stays ASCII-only"},
      {"lowercase(\"" C2 "APEK\")", "\xC4\x8D" "apek", false, "Latin Extended-A"},
      {"uppercase(\"\xC3\xA9\xC3\xBF\xC3\x9F\")", "\xC3\x89\xC5\xB8\xC3\x9F", false, "Latin-1: y diaeresis leaves the block, sharp s stays"},
      {"uppercase(\"\xCE\xB1\xCF\x82\")", "\xCE\x91\xCE\xA3", false, "Greek, final sigma"},
      {"lowercase(\"\xD0\x96\xD0\x81\")", "\xD0\xB6\xD1\x91", false, "Cyrillic"},
      {"uppercase(\"\xEF\xBD\x81\")", "\xEF\xBC\xA1", false, "a 3-byte fullwidth letter"},
      {"uppercase(\"" D4 "\")", "\xF0\x90\x90\x80", false, "a 4-byte Deseret letter"},
      {"lowercase(\"\xF0\x90\x90\x80\")", D4, false, "... and back"},
      {"lowercase(\"\xC4\xB0I\")", "ii", false, "dotted capital I lowers to i"},
      {"uppercase(\"ph\xC6\xA1 \xC6\xB0\")", "PH\xC6\xA0 \xC6\xAF", false, "Vietnamese o and u with horn"},
      {"lowercase(\"\xC6\x81\xC6\x8A\xC6\x90\xC6\x86\")", "\xC9\x93\xC9\x97\xC9\x9B\xC9\x94", false, "African capitals with small letters in IPA"},
      {"uppercase(\"\xC9\x93\xC6\x99\xC8\xA5\")", "\xC6\x81\xC6\x98\xC8\xA4", false, "... and back, beside a pair already mapped"},
      {"uppercase(\"a" X1 E3 "\")", "A" X1 E3, false, "invalid bytes and symbols unchanged"},
      {"uppercase(\"\")", "", false, "the empty text"},
      {"uppercase(null)", "", true, "null"},
      {"uppercase(1.5)", "1.5", false, "a number"},
  };
  check_rows(run, rows, std::size(rows));
}

// Case mapping is an involution on every pair it maps: lowering the upper
// form of a letter that changes gives the letter back, and no mapping
// leaves the range of characters.
TEST_F(TextFunctionTest, CaseMappingRoundTrips) {
  for (int32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates are code points but not characters, so they have no case to map.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    int32_t up = lib_to_upper(cp), low = lib_to_lower(cp);
    // This stops the test at the first result out of range, while the checks below report and go
    // on through the remaining code points.
    ASSERT_TRUE(up >= 0 && up < 0x110000 && low >= 0 && low < 0x110000) << cp;
    // Letters whose upper form is shared (dotless i, long s, micro, final
    // sigma, the title-case digraphs) come back as the common small letter.
    if (up != cp && lib_to_lower(up) != cp) {
      // Long s shows why these are listed: 017F goes up to S, and S comes down to the ordinary s.
      // A mapping added later whose capital already belongs to another small letter fails here
      // until it is listed too.
      EXPECT_TRUE(cp == 0x0131 || cp == 0x017F || cp == 0x00B5 || cp == 0x03C2 || cp == 0x01C5 ||
                  cp == 0x01C8 || cp == 0x01CB || cp == 0x01F2)
          << std::hex << cp;
    }
    if (low != cp && lib_to_upper(low) != cp) {
      EXPECT_TRUE(cp == 0x0130 || cp == 0x01C5 || cp == 0x01C8 || cp == 0x01CB || cp == 0x01F2) << std::hex << cp;
    }
  }
}

// A doubled quote inside a script text is one quote, so the first row ends in a single &quot;. An
// invalid byte is treated differently by purpose: html replaces it, url keeps its value as %FF. In
// shellquote the inner quote closes the word, adds an escaped quote and opens it again, and the
// empty text still gives '' so that the argument does not vanish from a command line.
TEST_F(TextFunctionTest, Escaping) {
  const EvalRow rows[] = {
      {"html(\"<a href='x'>&\"\"\")", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;", false, "the five characters"},
      {"html(\"\")", "", false, "the empty text"},
      {"html(null)", "", true, "null"},
      {"html(3)", "3", false, "a number"},
      {"html(\"" C2 E3 D4 "\")", C2 E3 D4, false, "characters beyond ASCII stay"},
      {"html(\"a" X1 "\")", "a\xEF\xBF\xBD", false, "an invalid byte becomes U+FFFD"},
      {"url(\"a b&c=d/e?\")", "a%20b%26c%3Dd%2Fe%3F", false, "reserved characters and the blank"},
      {"url(\"AZaz09-._~\")", "AZaz09-._~", false, "unreserved characters stay"},
      {"url(\"" C2 D4 "\")", "%C4%8C%F0%90%90%A8", false, "UTF-8 bytes"},
      {"url(\"" X1 "\")", "%FF", false, "an invalid byte is encoded as it is"},
      {"url(\"\")", "", false, "the empty text"},
      {"url(null)", "", true, "null"},
      {"url(4/5/1997)", "4%2F5%2F1997", false, "a date as its text"},
      {"shellquote(\"it's $(x)\")", "'it'\\''s $(x)'", false, "a quote inside, nothing expands"},
      {"shellquote(\"\")", "''", false, "the empty text is one empty word"},
      {"shellquote(null)", "", true, "null"},
  };
  check_rows(run, rows, std::size(rows));
}

// A backslash is an ordinary character in a script text, so the first row passes a"b\c and JSON
// escapes both signs. The value's type decides the form, not its look: the text 12 keeps its
// quotes. The smallest integer is written as a subtraction because 2147483648 alone is one past
// the largest 32-bit integer. A float gets as many digits as reading it back needs, 17 for 0.1 +
// 0.2 and two for 1.5.
TEST_F(TextFunctionTest, Json) {
  const EvalRow rows[] = {
      {"json(\"a\"\"b\\c\")", "\"a\\\"b\\\\c\"", false, "quote and backslash"},
      {"json(\"</script><!--&'\")", "\"\\u003c/script\\u003e\\u003c!--\\u0026\\u0027\"", false,
       "safe inside a script body and an attribute"},
      {"json(\"\xE2\x80\xA8\xE2\x80\xA9\")", "\"\\u2028\\u2029\"", false, "the two line separators"},
      {"json(\"\t\x01\")", "\"\\t\\u0001\"", false, "control characters"},
      {"json(\"" C2 E3 D4 "\")", "\"" C2 E3 D4 "\"", false, "UTF-8 stays"},
      {"json(\"" X1 "\")", "\"\\ufffd\"", false, "an invalid byte becomes U+FFFD"},
      {"json(\"\")", "\"\"", false, "the empty text"},
      {"json(null)", "null", false, "null is JSON null, not a null value"},
      {"json(\"12\")", "\"12\"", false, "a text that looks like a number stays a string"},
      {"json(-2147483647 - 1)", "-2147483648", false, "the smallest integer"},
      {"json(0.1 + 0.2)", "0.30000000000000004", false, "enough digits to read back exactly"},
      {"json(1.5)", "1.5", false, "no more digits than needed"},
      {"json(decimal(\"123456789012345678901234567890.50\"))", "123456789012345678901234567890.50", false,
       "an exact decimal keeps every digit"},
      {"json(1.0 / 0)", "null", false, "an infinity has no JSON form"},
      {"json(1 = 1)", "true", false, "a boolean"},
      {"json(12/25/1997)", "\"1997-12-25\"", false, "a date as ISO 8601"},
      {"json(10:20:30)", "\"10:20:30\"", false, "a time"},
  };
  check_rows(run, rows, std::size(rows));
}

// The built-ins take meaning only where the name is free: a script's own
// variable or procedure of the same spelling wins.
TEST_F(TextFunctionTest, ScriptNamesWin) {
  // The second argument is a script expression, so 5 is a number and html's text needs its own
  // quotes.
  run.define("length", "5");
  run.define("html", "\"mine\"");
  const EvalRow rows[] = {
      {"length", "5", false, "a variable named length"},
      {"length + 1", "6", false, "used in an expression"},
      {"html", "mine", false, "a variable named html"},
  };
  check_rows(run, rows, std::size(rows));
}

}  // namespace
}  // namespace quib::testing
