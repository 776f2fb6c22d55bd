// The context-aware auto-escaping: a table of page fragments with a hostile
// value placed in each context and the exact bytes expected, then a
// fuzz-style check that no placed value can open a tag, leave its attribute
// or start a script, whatever bytes it holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/run.h"
#include "interp/autoescape.h"
#include "interp/html_context.h"
#include "values/value.h"

namespace quib {
namespace {

// A text value (not owned: the tests keep the storage alive).
ScriptValue text_value(const std::string& text, uint16_t flags = 0) {
  // The value points into the caller's string, so that string has to outlive it and stay
  // unchanged. A temporary passed here would be gone by the time the value is used.
  ScriptValue v;
  val_set_null(&v);
  v.type = VT_TEXT_REF;
  v.indicator = 0;
  // The payload field is not const, hence the cast. The pointer goes in without a length, so a
  // zero byte inside the text would be its end.
  v.payload.text = const_cast<char*>(text.c_str());
  v.flags = flags;
  return v;
}

// Reads the page from a fresh state, so the result depends on this fragment alone and one row
// cannot influence the next.
HtmlState state_after(const std::string& page) {
  HtmlState s;
  html_reset(&s);
  html_feed(&s, page.data(), page.size());
  return s;
}

// A null expected text and an empty one differ: null means that the value is refused, "" that it
// is accepted and writes nothing.
struct PlaceRow {
  const char* page;      // the page up to the value
  const char* value;
  const char* expected;  // the bytes written; null when the value is refused
  const char* why;
};

// Holds both kinds of quote, then > and a whole script element, so it would break out of either
// quoted attribute as well as out of plain text.
const char* const HOSTILE = "\"'><script>alert(1)</script>";

// The URL rows turn on who could complete a scheme. After the page's "java" the value's first
// letter is written as %73, because % cannot be part of a scheme; after "page_" this is not
// needed, as the underscore already rules one out. A relative value such as photo.jpg gets ./ in
// front, since page text following it might bring a colon. Values starting with a dot, # or ?
// cannot begin a scheme and stay as they are.
TEST(AutoEscapeContext, EachContextWithAHostileValue) {
  // Where contexts are nested, the order of escaping matters. In an event attribute a quote first
  // becomes \" for the script and then \&quot; for the markup, because a browser decodes the
  // attribute before it runs the code. In bare script code the value brings its own quotes, inside
  // a string it does not. Where no escaping could keep a value as data, as in comments, tag names,
  // template literals or regular expressions, the row expects a refusal.
  const PlaceRow rows[] = {
      {"<p>", HOSTILE, "&quot;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "element text"},
      {"<p title=\"", HOSTILE, "&quot;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "double-quoted attribute"},
      {"<p title='", HOSTILE, "&quot;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "single-quoted attribute"},
      {"<p title=", "a b=c`d", "a&#32;b&#61;c&#96;d", "unquoted attribute: nothing ends it"},
      {"<p title=x", "y z>", "y&#32;z&gt;", "unquoted attribute, further on"},
      {"<a href=\"", "javascript:alert(1)", nullptr, "a javascript: URL is refused"},
      {"<a href=\"", " JaVa\tScRiPt:alert(1)", nullptr, "... with blanks and capitals"},
      {"<a href=\"", "data:text/html,x", nullptr, "a data: URL is refused"},
      {"<a href=\"", "https://example.org/?a=1&b=2", "https://example.org/?a=1&amp;b=2", "an http URL"},
      {"<a href=\"", "/page?x=\"y\"", "/page?x=&quot;y&quot;", "a relative URL"},
      {"<a href=\"/s?q=", "a&b \"c\"", "a%26b%20%22c%22", "a query component"},
      {"<a href=\"/user/", "../x:y", "..%2Fx%3Ay", "a path part: nothing of it is structure"},
      {"<a href=java", "script:alert(1)", "%73cript%3Aalert%281%29", "a scheme cannot be completed"},
      {"<a href=\"java", "script", "%73cript", "... nor continued, for the page's ':' to end it"},
      {"<a href=\"page", "2", "%32", "... a digit neither (the same address for a server)"},
      {"<a href=\"page_", "2", "2", "text no scheme can hold came first"},
      {"<img src=", "x onerror=alert(1)", "./x&#32;onerror&#61;alert(1)", "unquoted URL start"},
      {"<a href=\"", "javascript", "./javascript", "a relative URL the page's ':' could make a scheme of"},
      {"<a href=\"", "photo.jpg", "./photo.jpg", "... gets ./ (the same address)"},
      {"<a href=\"", "https", "./https", "... even a safe scheme's name: the value alone decides"},
      {"<a href=\"", " \tjava", "./ \tjava", "... after blanks too"},
      {"<a href=\"", "../up", "../up", "a relative URL that starts with ."},
      {"<a href=\"", "#top", "#top", "... with #"},
      {"<a href=\"", "?q=1", "?q=1", "... with ?"},
      {"<a href=\"", "a/b:c", "./a/b:c", "a ':' after the first '/' names no scheme"},
      {"<a href=\"", "", "", "nothing: the page's text starts the URL"},
      {"<a href=\"javascript:f('", "x", nullptr, "the page's own javascript: URL takes no value"},
      {"<a href=\"data:text/html,", "x", nullptr, "... nor its data: URL"},
      {"<a href=\"JavaScript :f('", "x", nullptr, "... however written"},
      {"<a href=\"java&#115;cript:f('", "x", nullptr, "a reference before the scheme is known"},
      {"<a href=\"https://x.org/", "a b", "a%20b", "after a safe scheme: a path part"},
      {"<a href=\"MailTo:", "a@b", "a%40b", "mailto:, written in capitals"},
      {"<a title=\"x\" href=", "javascript:alert(1)", nullptr, "unquoted, after another attribute"},
      {"<a href=\"/p?q=x\" href=", "java", "./java", "... judged afresh, not by the last URL"},
      {"<p onclick=\"a='x\" onmouseover=", "1;alert(1)", "&quot;1;alert(1)&quot;",
       "an unquoted event attribute starts as code, whatever the last one left"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=", "javascript:alert(1)", nullptr, "a refresh's URL"},
      {"<meta http-equiv=\"Refresh\" content=\"0; URL=", "/next?a=1", "/next?a=1", "... a relative one"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=", "next", "./next", "... which the page's text could extend"},
      {"<meta http-equiv=\"refresh\" content=\"0; url='", "javascript:alert(1)", nullptr, "... quoted"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=/p?q=", "a b", "a%20b", "... its query"},
      {"<meta http-equiv=\"refresh\" content=\"", "0; url=javascript:alert(1)", nullptr, "... before its url="},
      {"<meta content=\"0; url=", "javascript:alert(1)", nullptr, "a meta's content before its http-equiv"},
      {"<meta http-equiv=\"content-type\" content=\"", "text/html: x", "text/html: x", "another http-equiv"},
      {"<meta name=\"description\" content=\"", "0; url=javascript:x", "0; url=javascript:x",
       "a named meta's content is text"},
      {"<meta property=\"og:title\" content=\"", "\"<x>", "&quot;&lt;x&gt;", "... escaped as an attribute"},
      {"<script>var a = ", HOSTILE, "\"\\\"\\u0027\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\"",
       "script code: a JSON string"},
      {"<script>var a = \"", "\"+alert(1)+\"", "\\\"+alert(1)+\\\"", "in a script string"},
      {"<script>var a = '", "'+alert(1)+'", "\\u0027+alert(1)+\\u0027", "in a single-quoted script string"},
      {"<script>// ", "x", nullptr, "a script comment"},
      {"<script>/* ", "x", nullptr, "a block comment"},
      {"<script>var t = `", "x", nullptr, "a template literal"},
      {"<script>var r = /", "x", nullptr, "a regular expression"},
      {"<script>var q = a / 2; var s = ", "1", "\"1\"", "a division is no regex"},
      {"<script>var s = \"a\nb\"; var x = ", "1", nullptr, "a string across lines: the text is lost"},
      {"<script>var s = \"a</\"; x = ", "y", "\"y\"", "held-back end tag characters reach the script reader"},
      {"<script>x = 1;</script><p>", "<i>", "&lt;i&gt;", "after the script ends, text again"},
      {"<script type=\"text/javascript\">var a = ", "1", "\"1\"", "a script with attributes"},
      {"<button onclick=\"f(", HOSTILE,
       "&quot;\\&quot;\\u0027\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e&quot;",
       "an event attribute: JSON, then attribute escaping"},
      {"<button onclick=\"f('", "');alert(1);('", "\\u0027);alert(1);(\\u0027", "a string in an event attribute"},
      {"<style>p { color: ", "red", "red", "a plain CSS word"},
      {"<style>p { color: ", "red}</style><script>", nullptr, "anything else in style text is refused"},
      {"<p style=\"width: ", "10px", "10px", "a style attribute"},
      {"<p style=\"width: ", "expression(alert(1))", nullptr, "no functions in style"},
      {"<title>", "</title><script>", "&lt;/title&gt;&lt;script&gt;", "title text"},
      {"<textarea>", "</textarea>", "&lt;/textarea&gt;", "textarea text"},
      {"<!-- ", "--><script>", nullptr, "a comment"},
      {"<!DOCTYPE ", "x", nullptr, "a declaration"},
      {"<", "script", nullptr, "a tag name"},
      {"<p ", "onclick=alert(1)", nullptr, "between attributes"},
      {"<p data-", "x", nullptr, "an attribute name"},
      {"a < b ", "<", "&lt;", "a '<' that opened no tag"},
      {"<!-->", "<x>", "&lt;x&gt;", "an empty comment ends at once"},
      {"<script>var a='</scr'; b = ", "1", "\"1\"", "a broken end tag is script text"},
      {"<body onbeforeunload=\"f(", "1", "&quot;1&quot;", "an event attribute with a name longer than the record"},
      {"<iframe srcdoc=\"", "x", nullptr, "srcdoc holds a page of its own"},
      {"<svg><a><set attributeName=\"href\" to=\"", "javascript:alert(1)", nullptr, "an animation's new URL"},
      {"<script><!-- var a = ", "1", "\"1\"", "an old-style comment opener: still script code"},
      {"<script><!--<script></script><p>", "x", nullptr, "double escaped: the end tag does not end the script"},
      {"<script><!--<script></script>--></script><p>", "<x>", "&lt;x&gt;", "... until --> and the end tag"},
  };
  for (const PlaceRow& row : rows) {
    SCOPED_TRACE(std::string(row.page) + " | " + row.why);
    HtmlState s = state_after(row.page);
    // A named copy, not a temporary, because the value made from it on the next line only points
    // to its bytes.
    std::string value = row.value;
    ScriptValue v = text_value(value);
    std::string out;
    // Starts as null, so a reason found after a refusal must have been set by the call.
    const char* why = nullptr;
    bool placed = esc_place(nullptr, &s, &v, &out, &why);
    if (row.expected == nullptr) {
      // On a refusal the output is not compared; what counts is the false result and a reason
      // being given.
      EXPECT_FALSE(placed) << out;
      EXPECT_NE(why, nullptr);
    } else {
      EXPECT_TRUE(placed) << (why ? why : "");
      EXPECT_EQ(out, row.expected);
    }
  }
}

// A mark spares a value the escaping only where its kind fits the context. Text from html() goes
// into element text unchanged, where a second pass would turn &lt; into &amp;lt;. JSON fits script
// code, but inside an attribute its quotes would end the value, so it is still escaped there. The
// last two rows show that the mark and the kind are both needed: with one alone, <b> is escaped
// like any other text.
TEST(AutoEscapeContext, MarkedValuesAreNotEscapedTwice) {
  const struct {
    const char* page;
    const char* value;
    uint16_t flags;
    const char* expected;
    const char* why;
  } rows[] = {
      {"<p>", "&lt;b&gt;", VF_MARKED | VF_OF_HTML, "&lt;b&gt;", "html() in text"},
      {"<p title=\"", "&lt;b&gt;", VF_MARKED | VF_OF_HTML, "&lt;b&gt;", "html() in an attribute"},
      {"<a href=\"/s?q=", "a%20b", VF_MARKED | VF_OF_URL, "a%20b", "url() in a query"},
      {"<script>var a = ", "{\"a\":1}", VF_MARKED | VF_OF_JSON, "{\"a\":1}", "json() in script code"},
      {"<p title=\"", "\"x\"", VF_MARKED | VF_OF_JSON, "&quot;x&quot;", "json() in an attribute is escaped for it"},
      {"<p>", "<b>", VF_MARKED | VF_OF_RAW, "<b>", "raw() is written as it is"},
      {"<p>", "<b>", VF_MARKED, "&lt;b&gt;", "a mark without a shared kind counts as none"},
      {"<p>", "<b>", VF_HTML, "&lt;b&gt;", "a kind without the mark is no mark"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    HtmlState s = state_after(row.page);
    std::string value = row.value;
    ScriptValue v = text_value(value, row.flags);
    std::string out;
    const char* why = nullptr;
    // Stops the test at a refusal, since the comparison after it needs a placed value.
    ASSERT_TRUE(esc_place(nullptr, &s, &v, &out, &why));
    EXPECT_EQ(out, row.expected);
  }
  // The text holds none of the characters html() changes, so its mark says nothing about the
  // scheme. The URL check has to run on marked values as well.
  HtmlState s = state_after("<a href=\"");
  std::string js = "javascript:alert(1)";
  ScriptValue v = text_value(js, VF_MARKED | VF_OF_HTML);
  std::string out;
  const char* why = nullptr;
  EXPECT_FALSE(esc_place(nullptr, &s, &v, &out, &why)) << "html() does not make a URL safe";
}

// The parts of the state a value must never change: where the reader is in
// the markup, the attribute and raw element it is in, and the script state
// apart from the operand it just read.
// A value right after '=' begins an unquoted value: the one move allowed.
bool same_place(const HtmlState& a, const HtmlState& b) {
  // The order of the arguments matters: a is the state before the value, b the one after it. The
  // step from BEFORE_VALUE to VALUE_UNQ is allowed in that direction and not in reverse.
  bool at = a.at == b.at || (a.at == HtmlAt::BEFORE_VALUE && b.at == HtmlAt::VALUE_UNQ);
  // The script state is compared only inside a raw element or a script attribute. Elsewhere it has
  // no bearing on how the page is read, so a difference there does not count.
  return at && a.attr == b.attr && a.raw == b.raw && a.lost == b.lost &&
         (a.js == b.js || (a.at != HtmlAt::RAW && a.attr != HtmlAttr::SCRIPT));
}

// No line end and no quote of the string's own kind that a backslash does
// not escape.
bool stays_in_string(const std::string& out, char quote) {
  // Tells whether the present character follows an active backslash. Two backslashes cancel out:
  // in \\" the second clears the flag and the quote ends the string, whereas in \" the quote is
  // escaped.
  bool escaped = false;
  for (char c : out) {
    // A line end fails even after a backslash; only the quote is excused by one.
    if (c == '\n' || c == '\r' || (c == quote && !escaped)) return false;
    escaped = !escaped && c == '\\';
  }
  // A backslash left open at the end would escape the page's own closing quote, and the string
  // would run on into the page.
  return !escaped;
}

// Places 4000 random values in 23 contexts and checks every accepted one twice: by reading the
// output with the same reader as the page, then by searching its bytes for what could end the
// context. The second check does not depend on the reader, so an error shared by reader and
// escaper can still show.
TEST(AutoEscapeContext, NoPlacedValueLeavesItsContext) {
  const char* const pages[] = {
      "<p>", "<p title=\"", "<p title='", "<p title=", "<p title=x", "<a href=\"", "<a href=\"/s?q=",
      "<a href=", "<script>var a = ", "<script>var a = \"", "<script>var a = '", "<button onclick=\"f(",
      "<button onclick='f(\"", "<button onclick=f(", "<style>p { color: ", "<p style=\"width: ",
      "<title>", "<textarea>", "<noscript>", "<div><span>", "<meta http-equiv=refresh content=\"0;url=",
      "<meta content='0;url=/p?q=", "<a href=\"java",
  };
  // The pieces are markup and script fragments, not random bytes, so that a few of them often form
  // something dangerous. Some are left incomplete, such as "</script" without its >, for the next
  // piece to finish.
  const char* const pieces[] = {"<", ">", "\"", "'", "`", "=", "/", " ", "\t", "\n", "&", ";", ":", "\\",
                                "*", "-", "!", "?", "#", "{", "}", "$", "(", ")", "script", "javascript:",
                                "</script", "</style>", "-->", "<!--", "${", "\xE2\x80\xA8", "\xC4\x8C",
                                "\xFF", "on", "x", "1", "%"};
  // The fixed seed makes a failure repeatable with the same standard library. Another library may
  // map the same random numbers to other pieces.
  std::mt19937 random(20261222);
  // Both bounds are included, hence the size less one.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  // A count of 0 is possible, so the empty value is tried too.
  std::uniform_int_distribution<int> count(0, 12);
  for (int round = 0; round < 4000; ++round) {
    std::string value;
    for (int n = count(random); n > 0; --n) value += pieces[pick(random)];
    for (const char* page : pages) {
      HtmlState before = state_after(page);
      ScriptValue v = text_value(value);
      std::string out;
      const char* why = nullptr;
      // A refused value puts nothing into the page, so there is nothing to check. The table of
      // contexts above covers which values have to be refused.
      if (!esc_place(nullptr, &before, &v, &out, &why)) continue;
      // The copy then reads the output alone, so a difference between the two states comes from
      // the placed bytes.
      HtmlState after = before;
      html_feed(&after, out.data(), out.size());
      // Prints the page, the value and the output, which is enough to add a failing case to the
      // table above.
      ASSERT_TRUE(same_place(before, after)) << page << " | " << value << " -> " << out;
      // Independent of the reader: the bytes that could end each context.
      ASSERT_EQ(out.find('<'), std::string::npos) << page << " | " << out;
      // Even in an event attribute, where the script needs a quote, it has to appear as &quot;.
      if (before.at == HtmlAt::VALUE_DQ) {
        ASSERT_EQ(out.find('"'), std::string::npos) << out;
      }
      if (before.at == HtmlAt::VALUE_SQ) {
        ASSERT_EQ(out.find('\''), std::string::npos) << out;
      }
      // BEFORE_VALUE belongs here because the value itself starts the unquoted attribute. A blank
      // or > would end it, and a quote as its first character would open a quoted value instead.
      if (before.at == HtmlAt::VALUE_UNQ || before.at == HtmlAt::BEFORE_VALUE) {
        ASSERT_EQ(out.find_first_of(" \t\n\f\r\"'`=>"), std::string::npos) << out;
      }
      // Limited to script elements, where the bytes written are the bytes the script reader sees.
      // In an event attribute a quote stands as \&quot;, so a scan of the raw output for quotes
      // would prove nothing.
      if (before.js == JsAt::STRING_DQ && html_raw_kind(&before) == RAW_SCRIPT) {
        ASSERT_TRUE(stays_in_string(out, '"')) << out;
      }
    }
  }
}

}  // namespace
}  // namespace quib
