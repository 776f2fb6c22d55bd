// A property test of the context-aware auto-escaping, judged by a small
// tokenizer of HTML, script and style text of this test's own (it shares
// nothing with the engine's page reader). Over many generated contexts and
// hostile values: a page is cut at the place of a value, each value the
// writer places there is put in, and the page is read with the test's
// tokenizer beside the same page with a harmless value. The two must have
// the same tags, attributes, comments and raw-text elements in the same
// order, the same script tokens and the same style punctuation; a URL
// attribute must not gain a scheme that runs code, and a document held in
// an attribute (srcdoc) must not gain a tag. A value the writer refuses
// writes nothing and proves nothing; the harmless value must be placed in
// every context the writer is meant to serve, so that refusing everything
// cannot pass.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "interp/autoescape.h"
#include "interp/html_context.h"
#include "values/value.h"

namespace quib {
namespace {

// ---- the test's HTML tokenizer ---------------------------------------------

struct Attr {
  std::string name, value;  // the value with its character references decoded
};
struct Tok {
  enum Kind { TEXT, START, END, COMMENT, BOGUS, RAW } kind;
  std::string name;  // tag name, small letters
  std::vector<Attr> attrs;
  std::string text;  // text, comment text, raw text
  bool escaped = false;  // a script's text held "<!--" (the script's end tag may then not end it)
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(char c) { return alpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void put_utf8(std::string* out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 63)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 63)));
    out->push_back(static_cast<char>(0x80 | (cp & 63)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 63)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 63)));
    out->push_back(static_cast<char>(0x80 | (cp & 63)));
  }
}

// Character references: numeric ones (with or without ';') and the named
// ones a page commonly holds. (Over-decoding only makes the test stricter.)
std::string decode(const std::string& s) {
  static const struct {
    const char* name;
    const char* text;
  } NAMED[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
               {"colon", ":"}, {"Tab", "\t"}, {"NewLine", "\n"}, {"lpar", "("}, {"rpar", ")"},
               {"sol", "/"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      size_t k = j + (hex ? 2 : 1), start = k;
      unsigned long cp = 0;
      while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k])) != 0
                                  : (s[k] >= '0' && s[k] <= '9'))) {
        char d = lower(s[k]);
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d <= '9' ? d - '0' : d - 'a' + 10);
        if (cp > 0x10FFFF) cp = 0x110000;
        ++k;
      }
      if (k > start) {
        put_utf8(&out, cp);
        i = k < s.size() && s[k] == ';' ? k + 1 : k;
        continue;
      }
    } else {
      bool done = false;
      for (const auto& n : NAMED) {
        size_t len = std::strlen(n.name);
        // amp, lt, gt and quot are also read without their ';', as
        // browsers still read them.
        bool semicolon = j + len < s.size() && s[j + len] == ';';
        std::string_view name = n.name;
        bool legacy = name == "amp" || name == "lt" || name == "gt" || name == "quot";
        if (s.compare(j, len, n.name) == 0 && (semicolon || legacy)) {
          out += n.text;
          i = j + len + (semicolon ? 1 : 0);
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

bool starts_with_nocase(const std::string& s, size_t at, const char* word) {
  size_t n = std::strlen(word);
  if (at + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// "</name" followed by a blank, '/' or '>' at `at`.
bool end_tag_at(const std::string& s, size_t at, const std::string& name) {
  if (!starts_with_nocase(s, at, ("</" + name).c_str())) return false;
  size_t k = at + 2 + name.size();
  return k < s.size() && (blank(s[k]) || s[k] == '/' || s[k] == '>');
}

// Where a raw-text element's text ends. Script text follows the escaped
// states: after "<!--", a "<script" makes the next "</script" no end.
size_t raw_end(const std::string& s, size_t from, const std::string& name, bool* escaped) {
  int state = 0;  // 0 plain, 1 after "<!--", 2 after "<!--" and "<script"
  for (size_t i = from; i < s.size(); ++i) {
    if (name == "plaintext") return s.size();
    if (name != "script") {
      if (end_tag_at(s, i, name)) return i;
      continue;
    }
    if (state != 2 && end_tag_at(s, i, "script")) return i;
    if (s.compare(i, 4, "<!--") == 0 && state == 0) {
      state = 1;
      *escaped = true;
    } else if (s.compare(i, 3, "-->") == 0) {
      state = 0;
    } else if (state == 1 && s.compare(i, 7, "<script") == 0 && i + 7 < s.size() &&
               (blank(s[i + 7]) || s[i + 7] == '/' || s[i + 7] == '>')) {
      state = 2;
    } else if (state == 2 && end_tag_at(s, i, "script")) {
      state = 1;
    }
  }
  return s.size();
}

std::vector<Tok> tokenize(const std::string& s) {
  static const char* const RAW[] = {"script", "style", "title", "textarea", "xmp", "iframe",
                                    "noembed", "noframes", "noscript", "plaintext"};
  std::vector<Tok> toks;
  size_t i = 0;
  auto text = [&](const std::string& t) {
    if (!toks.empty() && toks.back().kind == Tok::TEXT) toks.back().text += t;
    else toks.push_back({Tok::TEXT, "", {}, t});
  };
  while (i < s.size()) {
    if (s[i] != '<') {
      size_t j = s.find('<', i);
      if (j == std::string::npos) j = s.size();
      text(decode(s.substr(i, j - i)));
      i = j;
      continue;
    }
    if (s.compare(i, 4, "<!--") == 0) {
      size_t k = i + 4;
      size_t end;
      if (s.compare(k, 1, ">") == 0) end = k, k += 1;
      else if (s.compare(k, 2, "->") == 0) end = k, k += 2;
      else {
        size_t a = s.find("-->", k), b = s.find("--!>", k);
        end = std::min(a, b);
        if (end == std::string::npos) {
          toks.push_back({Tok::COMMENT, "", {}, s.substr(k)});
          break;
        }
        toks.push_back({Tok::COMMENT, "", {}, s.substr(k, end - k)});
        i = end + (end == a ? 3 : 4);
        continue;
      }
      toks.push_back({Tok::COMMENT, "", {}, ""});
      i = k;
      continue;
    }
    bool end_tag = i + 1 < s.size() && s[i + 1] == '/';
    size_t n = i + (end_tag ? 2 : 1);
    if (n >= s.size() || !alpha(s[n])) {
      if (n < s.size() && (s[n] == '!' || s[n] == '?' || end_tag)) {
        if (end_tag && s[n] == '>') {  // "</>" is nothing
          i = n + 1;
          continue;
        }
        size_t e = s.find('>', n);
        toks.push_back({Tok::BOGUS, "", {}, s.substr(n, e == std::string::npos ? std::string::npos : e - n)});
        i = e == std::string::npos ? s.size() : e + 1;
        continue;
      }
      text("<");
      ++i;
      continue;
    }
    Tok t{end_tag ? Tok::END : Tok::START, "", {}, ""};
    while (n < s.size() && !blank(s[n]) && s[n] != '/' && s[n] != '>') t.name.push_back(lower(s[n++]));
    // Attributes.
    bool closed = false;
    while (n < s.size()) {
      while (n < s.size() && (blank(s[n]) || s[n] == '/')) ++n;
      if (n >= s.size()) break;
      if (s[n] == '>') {
        ++n;
        closed = true;
        break;
      }
      Attr a;
      a.name.push_back(lower(s[n++]));  // the first may be '='
      while (n < s.size() && !blank(s[n]) && s[n] != '/' && s[n] != '>' && s[n] != '=')
        a.name.push_back(lower(s[n++]));
      while (n < s.size() && blank(s[n])) ++n;
      if (n < s.size() && s[n] == '=') {
        ++n;
        while (n < s.size() && blank(s[n])) ++n;
        if (n < s.size() && (s[n] == '"' || s[n] == '\'')) {
          char q = s[n++];
          size_t e = s.find(q, n);
          if (e == std::string::npos) e = s.size();
          a.value = decode(s.substr(n, e - n));
          n = e < s.size() ? e + 1 : e;
        } else {
          size_t e = n;
          while (e < s.size() && !blank(s[e]) && s[e] != '>') ++e;
          a.value = decode(s.substr(n, e - n));
          n = e;
        }
      }
      t.attrs.push_back(a);
    }
    i = n;
    bool raw = false;
    for (const char* r : RAW) raw = raw || t.name == r;
    std::string name = t.name;
    toks.push_back(t);
    if (!closed) break;  // a tag cut off by the end of the page is dropped by a browser
    if (!end_tag && raw) {
      Tok body{Tok::RAW, name, {}, ""};
      size_t e = raw_end(s, i, name, &body.escaped);
      body.text = s.substr(i, e - i);
      if (name == "title" || name == "textarea") body.text = decode(body.text);
      toks.push_back(body);
      i = e;
    }
  }
  return toks;
}

// ---- the test's script and style readers -----------------------------------

// Script tokens as kinds: 's' a string, 't' a template literal (a nested
// ${ adds 'T'), 'c' a comment, 'r' a regular expression, 'w' a word or
// number, 'x' a string a line end broke, else the punctuation character.
std::string js_kinds(const std::string& s) {
  std::string kinds;
  char prev = '(';  // start: an operand may follow
  bool prev_word_keyword = false;
  size_t i = 0;
  auto line_end = [&](size_t k) {
    return s[k] == '\n' || s[k] == '\r' || s.compare(k, 3, "\xE2\x80\xA8") == 0 ||
           s.compare(k, 3, "\xE2\x80\xA9") == 0;
  };
  while (i < s.size()) {
    char c = s[i];
    if (blank(c)) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t k = i + 1;
      bool broken = false;
      while (k < s.size() && s[k] != c) {
        if (line_end(k)) {  // U+2028 and U+2029 too, as older script engines read them
          broken = true;
          break;
        }
        if (s[k] == '\\') ++k;
        ++k;
      }
      kinds.push_back(broken ? 'x' : 's');
      i = k + 1;
      prev = ')';
      continue;
    }
    if (c == '`') {
      size_t k = i + 1;
      kinds.push_back('t');
      while (k < s.size() && s[k] != '`') {
        if (s[k] == '\\') ++k;
        else if (s[k] == '$' && k + 1 < s.size() && s[k + 1] == '{') kinds.push_back('T');
        ++k;
      }
      i = k + 1;
      prev = ')';
      continue;
    }
    if (s.compare(i, 2, "//") == 0 || s.compare(i, 4, "<!--") == 0) {
      while (i < s.size() && !line_end(i)) ++i;
      kinds.push_back('c');
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? s.size() : e + 2;
      kinds.push_back('c');
      continue;
    }
    if (c == '/' && (std::strchr("(,=:[!&|?{};+-*%<>~^", prev) != nullptr || prev_word_keyword)) {
      size_t k = i + 1;
      bool in_class = false;
      while (k < s.size() && (in_class || s[k] != '/') && !line_end(k)) {
        if (s[k] == '\\') ++k;
        else if (s[k] == '[') in_class = true;
        else if (s[k] == ']') in_class = false;
        ++k;
      }
      kinds.push_back('r');
      i = k + 1;
      prev = ')';
      prev_word_keyword = false;
      continue;
    }
    if (alnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80) {
      size_t k = i;
      while (k < s.size() && (alnum(s[k]) || s[k] == '_' || s[k] == '$' || s[k] == '.' ||
                              static_cast<unsigned char>(s[k]) >= 0x80))
        ++k;
      std::string word = s.substr(i, k - i);
      prev_word_keyword = word == "return" || word == "typeof" || word == "case" || word == "in" ||
                          word == "of" || word == "new" || word == "delete" || word == "void" ||
                          word == "throw" || word == "else" || word == "do" || word == "instanceof";
      if (kinds.empty() || kinds.back() != 'w') kinds.push_back('w');
      i = k;
      prev = 'a';
      continue;
    }
    if (line_end(i)) {
      i += static_cast<unsigned char>(c) >= 0x80 ? 3 : 1;
      continue;
    }
    kinds.push_back(c);
    prev = c;
    prev_word_keyword = false;
    ++i;
  }
  return kinds;
}

// Style text: the characters that give it structure (declarations, blocks,
// functions, strings, comments, escapes, at-rules).
std::string css_kinds(const std::string& s) {
  std::string kinds;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "/*") == 0) kinds += "/*";
    else if (s.compare(i, 2, "*/") == 0) kinds += "*/";
    else if (std::strchr(";{}()\"'\\@<>!:", s[i]) != nullptr) kinds.push_back(s[i]);
  }
  return kinds;
}

bool is_url_attr(const std::string& n) {
  return n == "href" || n == "src" || n == "action" || n == "formaction" || n == "xlink:href" || n == "poster";
}

// A scheme that runs code or makes a document, as a browser reads a URL:
// leading and trailing blanks and control characters dropped, tabs and
// line ends dropped anywhere.
bool runs_code(const std::string& url) {
  std::string u;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') u.push_back(c);
  size_t a = 0;
  while (a < u.size() && static_cast<unsigned char>(u[a]) <= 0x20) ++a;
  u = u.substr(a);
  size_t k = 0;
  if (u.empty() || !alpha(u[0])) return false;
  while (k < u.size() && (alnum(u[k]) || u[k] == '+' || u[k] == '-' || u[k] == '.')) ++k;
  if (k >= u.size() || u[k] != ':') return false;
  std::string scheme;
  for (size_t i = 0; i < k; ++i) scheme.push_back(lower(u[i]));
  return scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "ftp" && scheme != "tel";
}

// The URL a refresh's content "N; url=URL" (or "N, URL", "N URL") goes
// to, or "" when it is no refresh. Both readings of a missing "url=" are
// given, so that either one running code is seen.
std::vector<std::string> refresh_urls(const std::string& content) {
  size_t i = 0;
  while (i < content.size() && blank(content[i])) ++i;
  size_t digits = i;
  while (i < content.size() && (std::isdigit(static_cast<unsigned char>(content[i])) || content[i] == '.')) ++i;
  if (i == digits) return {};
  if (i < content.size() && content[i] != ';' && content[i] != ',' && !blank(content[i])) return {};
  while (i < content.size() && blank(content[i])) ++i;
  if (i < content.size() && (content[i] == ';' || content[i] == ',')) ++i;
  while (i < content.size() && blank(content[i])) ++i;
  std::vector<std::string> urls{content.substr(i)};
  if (starts_with_nocase(content, i, "url")) {
    size_t k = i + 3;
    while (k < content.size() && blank(content[k])) ++k;
    if (k < content.size() && content[k] == '=') {
      ++k;
      while (k < content.size() && blank(content[k])) ++k;
      urls.push_back(content.substr(k));
    }
  }
  for (std::string& url : urls)
    if (!url.empty() && (url[0] == '"' || url[0] == '\'')) {
      size_t end = url.find(url[0], 1);
      url = url.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
  return urls;
}

bool refresh_runs_code(const Tok& meta) {
  bool refresh = false;
  for (const Attr& a : meta.attrs)
    if (a.name == "http-equiv") {
      std::string v;
      for (char c : a.value) v.push_back(lower(c));
      refresh = refresh || v == "refresh";
    }
  if (!refresh) return false;
  for (const Attr& a : meta.attrs)
    if (a.name == "content")
      for (const std::string& url : refresh_urls(a.value))
        if (runs_code(url)) return true;
  return false;
}

// The shape of a page: everything the values must not change, as text, so
// that a failing case shows what moved.
std::string shape(const std::string& page, int depth = 0) {
  std::string out;
  for (const Tok& t : tokenize(page)) {
    switch (t.kind) {
      case Tok::TEXT: out += "T "; break;
      case Tok::COMMENT: out += "C "; break;
      case Tok::BOGUS: out += "B "; break;
      case Tok::END: out += "</" + t.name + "> "; break;
      case Tok::RAW:
        out += t.escaped ? "[raw-escaped " : "[raw ";
        if (t.name == "script") out += js_kinds(t.text);
        if (t.name == "style") out += css_kinds(t.text);
        out += "] ";
        break;
      case Tok::START:
        out += "<" + t.name;
        for (const Attr& a : t.attrs) {
          out += " " + a.name;
          if (a.name.size() > 2 && a.name[0] == 'o' && a.name[1] == 'n') out += "{" + js_kinds(a.value) + "}";
          if (a.name == "style") out += "{" + css_kinds(a.value) + "}";
          if (is_url_attr(a.name) && runs_code(a.value)) out += "{RUNS CODE}";
          if (a.name == "srcdoc" && depth < 2) out += "{" + shape(a.value, depth + 1) + "}";
        }
        if (t.name == "meta" && refresh_runs_code(t)) out += " {RUNS CODE}";
        out += "> ";
        break;
    }
  }
  return out;
}

// ---- the check --------------------------------------------------------------

ScriptValue text_value(const std::string& text) {
  ScriptValue v;
  val_set_null(&v);
  v.type = VT_TEXT_REF;
  v.indicator = 0;
  v.payload.text = const_cast<char*>(text.c_str());
  return v;
}

// Places `values` one after the other at the end of `page`, as the write
// path does (each one's bytes then move the reader); false when the writer
// refuses one.
bool place_all(const std::string& page, const std::vector<std::string>& values, std::string* written) {
  HtmlState s;
  html_reset(&s);
  html_feed(&s, page.data(), page.size());
  written->clear();
  for (const std::string& value : values) {
    ScriptValue v = text_value(value);
    std::string out;
    const char* why = nullptr;
    if (!esc_place(nullptr, &s, &v, &out, &why)) return false;
    html_feed(&s, out.data(), out.size());
    *written += out;
  }
  return true;
}

struct Context {
  std::string before, after;
  bool served;  // the writer places a harmless value here
};

// Attribute contexts: element x attribute x quoting x text before the
// value in the attribute.
void attribute_contexts(std::vector<Context>* out) {
  const char* const elements[] = {"a", "iframe", "body"};
  const struct {
    const char* name;
    bool served;
  } attrs[] = {{"title", true},   {"data-x", true},        {"class", true},         {"href", true},
               {"src", true},     {"action", true},        {"formaction", true},    {"xlink:href", true},
               {"onclick", true}, {"onmouseover", true},   {"onbeforeunload", true},
               {"onanimationiteration", true},             {"style", true},         {"srcdoc", false},
               {"value", true},   {"verylongattributename", true}};
  const char* const quotes[] = {"\"", "'", ""};
  const char* const starts[] = {"", "a", "/s?q=", "https://x.org/p?a=1&amp;b=", "java", "f(", "f('"};
  // The page's text right after the value: a ':' there must not make a
  // scheme of the value (href="{v}:x", href="java{v}:x").
  const char* const tails[] = {"", ":alert(1)", "script:alert(1)", "://x.org/"};
  for (const char* e : elements)
    for (const auto& a : attrs)
      for (const char* q : quotes)
        for (const char* st : starts)
          for (const char* tail : tails) {
          std::string name = a.name;
          bool event = name.compare(0, 2, "on") == 0;
          if ((std::strchr(st, '(') != nullptr) != event) continue;  // f( only in events, events only after it
          if (*q == '\'' && std::strchr(st, '\'')) continue;
          // (Only "java" before the value turns this tail into the page's
          // own scheme: with nothing before it, a blank value would leave
          // "script:" as the page wrote it.)
          if (std::strcmp(tail, "script:alert(1)") == 0 && std::strcmp(st, "java") != 0) continue;
          if (*tail && !is_url_attr(name)) continue;  // a ':' makes a scheme only in a URL
          std::string before = std::string("<p>x</p><") + e + " id=i " + a.name + "=" + q + st;
          std::string close = std::strchr(st, '\'') ? "')" : std::strchr(st, '(') ? ")" : "";
          std::string after = tail + close + q + (*q ? "" : " ") + "lang=en>t</" + e + "><p>end</p>";
          out->push_back({before, after, a.served});
        }
}

void script_contexts(std::vector<Context>* out) {
  const struct {
    const char* before;
    const char* after;
    bool served;
  } js[] = {
      {"var a = ", ";", true},          {"var a = \"", "\";", true},   {"var a = '", "';", true},
      {"f(", ");", true},               {"x = [1, ", "];", true},      {"var o = {k: ", "};", true},
      {"var q = a / ", ";", true},      {"if (a) { b = ", "; }", true}, {"/* c */ v = ", ";", true},
      {"var s = \"a</\" + ", ";", true}, {"var t = `", "`;", false},    {"// ", "\n", false},
      {"var r = /", "/;", false},       {"/* ", " */", false},
  };
  const char* const opens[] = {"<script>", "<script type=\"text/javascript\">", "<SCRIPT>",
                               "<script>var z = 1;\n"};
  for (const char* o : opens)
    for (const auto& j : js)
      out->push_back({std::string("<p>x</p>") + o + j.before, std::string(j.after) + "</script><p>end</p>", j.served});
}

void other_contexts(std::vector<Context>* out) {
  const Context rows[] = {
      {"<div>", "</div><p>end</p>", true},
      {"a < b <div class=x>", "</div>", true},
      {"<!-- c --><p>", "</p>", true},
      {"<!-->", "<p>end</p>", true},
      {"<ul><li>", "<li>two</ul>", true},
      {"<table><tr><td>", "</td></tr></table>", true},
      {"<title>", "</title><p>end</p>", true},
      {"<textarea>", "</textarea><p>end</p>", true},
      {"<noscript>", "</noscript><p>end</p>", true},
      {"<xmp>", "</xmp><p>end</p>", true},
      {"<svg><text>", "</text></svg><p>end</p>", true},
      {"<script>var c = '<!--'; x = 1;</script><p>", "</p>", true},
      {"<script>/*<!--<script>*/</script><p>", "</p>", false},
      {"<script>a = '<!--<script>'; b = '</script>'; c = '-->'; d = ", ";</script><p>end</p>", false},
      {"<script>a = '<!--<script>'; b = '</script>'; c = '-->';</script><p>", "</p>", true},
      {"<style>p { color: ", "; }</style><p>end</p>", true},
      {"<p style=\"width: ", "\">t</p>", true},
      {"<meta http-equiv=\"refresh\" content=\"0; url=", "\"><p>end</p>", true},
      {"<meta http-equiv=\"refresh\" content=\"0; url=", ":alert(1)\"><p>end</p>", true},
      {"<meta http-equiv=\"refresh\" content=\"0; url=java", ":alert(1)\"><p>end</p>", true},
      {"<meta http-equiv=\"refresh\" content=\"0; url='", "'\"><p>end</p>", true},
      {"<meta http-equiv=refresh content=0;url=", "><p>end</p>", true},
      {"<meta content=\"0; url=", "\" http-equiv=\"refresh\"><p>end</p>", true},
      {"<meta http-equiv=\"refresh\" content=\"", "\"><p>end</p>", false},
      {"<meta http-equiv=\"refresh\" content=\"0; ", "\"><p>end</p>", false},
      {"<meta name=\"description\" content=\"", "\"><p>end</p>", true},
      {"<a href=\"javascript:f('", "')\">t</a>", false},
      {"<!-- ", " --><p>end</p>", false},
      {"<!DOCTYPE ", "><p>end</p>", false},
      {"<p ", ">t</p>", false},
      {"<", ">t</p>", false},
  };
  for (const Context& c : rows) out->push_back(c);
}

TEST(HtmlSafety, NoPlacedValueChangesThePageShape) {
  std::vector<Context> contexts;
  attribute_contexts(&contexts);
  script_contexts(&contexts);
  other_contexts(&contexts);

  // A harmless value must be placed in every context served, and the
  // harmless page must read as the test means it (else the test is wrong).
  for (const Context& c : contexts) {
    std::string written;
    bool placed = place_all(c.before, {"x"}, &written);
    EXPECT_EQ(placed, c.served) << c.before;
  }

  const char* const pieces[] = {
      "<", ">", "\"", "'", "`", "=", "/", " ", "\t", "\n", "\r", "\f", "&", ";", ":", "\\", "*", "-", "!",
      "?", "#", "{", "}", "$", "(", ")", "[", "]", ",", ".", "%", "+", "@", "x", "1", "on", "a=b", "java", "https", "0;url=",
      "script", "</script", "</SCRIPT ", "<script>", "<!--", "-->", "--!>", "<!--<script>", "</style>",
      "</title>", "</textarea>", "<img src=x onerror=alert(1)>", "javascript:", "JaVaScRiPt:", " java\tscript:",
      "data:text/html,", "vbscript:", "&#106;", "&#x3a;", "&colon;", "&quot;", "&lt;", "&amp;", "&#", "${",
      "*/", "/*", "//", "expression(", "url(", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC4\x8C", "\xF0\x9F\x98\x80",
      "\xFF", "\xC0\xBC", "\x01", "\x7F", "\xC2\xA0",
  };
  std::mt19937 random(20261222);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(1, 8);
  std::uniform_int_distribution<int> how_many(1, 2);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> values(static_cast<size_t>(how_many(random)));
    for (std::string& value : values)
      for (int n = count(random); n > 0; --n) value += pieces[pick(random)];
    std::vector<std::string> harmless(values.size(), "x");
    for (const Context& c : contexts) {
      std::string written, plain;
      if (!place_all(c.before, values, &written)) continue;
      ASSERT_TRUE(c.served) << "placed where nothing is: " << c.before << written;
      ASSERT_TRUE(place_all(c.before, harmless, &plain));
      std::string page = c.before + written + c.after;
      std::string page_shape = shape(page);
      ASSERT_EQ(shape(c.before + plain + c.after), page_shape) << "page: " << page;
      // The page's own text runs no code in these contexts: a scheme that
      // does was made from a value (its harmless one included).
      ASSERT_EQ(page_shape.find("RUNS CODE"), std::string::npos) << "page: " << page;
    }
  }
}

// The test's own reader must see the attacks it is there to catch, or a
// pass proves nothing.
TEST(HtmlSafety, TheTestsReaderSeesEachAttack) {
  const struct {
    const char* plain;
    const char* attacked;
  } rows[] = {
      {"<p>x</p>", "<p><b>x</b></p>"},
      {"<p title=\"x\">t</p>", "<p title=\"\" onclick=\"f()\">t</p>"},
      {"<p title=x>t</p>", "<p title=x onclick=f()>t</p>"},
      {"<a href=\"x\">t</a>", "<a href=\"javascript:f()\">t</a>"},
      {"<a href=\"x\">t</a>", "<a href=\" &#106;ava&#x73;cript&colon;f()\">t</a>"},
      {"<a href=\"x\">t</a>", "<a href=\"java&Tab;script:f()\">t</a>"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=/x\">", "<meta http-equiv=\"refresh\" content=\"0; url=javascript:f()\">"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=/x\">", "<meta content=\"0,'javascript:f()'\" http-equiv=Refresh>"},
      {"<script>var a = \"x\";</script>", "<script>var a = \"\";f();\"\";</script>"},
      {"<script>var a = \"x\";</script>", "<script>var a = \"</script><script>f()\";</script>"},
      {"<script>var a = \"x\";</script><p>", "<script>var a = \"<!--<script>\";</script><p>"},
      {"<script>var a = \"x\";</script>", "<script>var a = \"\xE2\x80\xA8\";</script>"},
      {"<script>var a = \"x\";</script>", "<script>var a = \"\n\";</script>"},
      {"<script>var a = `x`;</script>", "<script>var a = `${f()}`;</script>"},
      {"<button onclick=\"f('x')\">", "<button onclick=\"f('&#39;);g(&#39;')\">"},
      {"<style>p { color: x; }</style>", "<style>p { color: x; } body { color: y; }</style>"},
      {"<p style=\"width: x\">", "<p style=\"width: url(y)\">"},
      {"<iframe srcdoc=\"x\"></iframe>", "<iframe srcdoc=\"&lt;script&gt;f()&lt;/script&gt;\"></iframe>"},
      {"<!-- x --><p>", "<!-- --!><p><b>"},
      {"<textarea>x</textarea><p>", "<textarea></textarea><b></textarea><p>"},
  };
  for (const auto& row : rows) EXPECT_NE(shape(row.plain), shape(row.attacked)) << row.attacked;
}

}  // namespace
}  // namespace quib
