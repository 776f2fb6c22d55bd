// The HTML context reader (interp/html_context.h). Follows the tokenizer of
// an HTML page closely enough that every place a value can land is known:
// a wrong guess must only ever make the writer refuse a value, never place
// one where it could open a tag, leave an attribute or start a script. So
// anything the reader does not follow (a template literal's ${...}, a
// newline inside a string) marks the script text lost until it ends.
#include "interp/html_context.h"

#include <cstring>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace quib {

namespace {

// The elements whose text is raw: read up to their end tag, no tags inside.
constexpr const char* RAW_NAMES[] = {"script", "style",   "title",    "textarea", "xmp",
                                     "iframe", "noembed", "noframes", "noscript", "plaintext"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void name_start(HtmlState* s) { s->name_length = 0; }
void name_add(HtmlState* s, char c) {
  if (s->name_length < sizeof s->name) s->name[s->name_length] = small(c);
  if (s->name_length < 255) ++s->name_length;
}
bool name_is(const HtmlState* s, const char* word) {
  size_t n = std::strlen(word);
  return s->name_length == n && n <= sizeof s->name && std::memcmp(s->name, word, n) == 0;
}

// At the end of a start tag's name: which raw-text element it opens, if any.
void tag_named(HtmlState* s) {
  s->raw = 0;
  s->meta = 0;
  if (s->end_tag) return;
  if (name_is(s, "meta")) s->meta = META_TAG;
  for (size_t i = 0; i < std::size(RAW_NAMES); ++i)
    if (name_is(s, RAW_NAMES[i])) s->raw = static_cast<uint8_t>(i + 1);
}

// At the end of an attribute's name: what its value holds.
void attr_named(HtmlState* s) {
  static constexpr const char* URL_NAMES[] = {"href",   "src",      "action",   "formaction", "cite",
                                              "poster", "background", "data",   "longdesc",   "usemap",
                                              "manifest", "codebase", "xlink:href", "ping",    "srcset",
                                              "icon",   "profile",  "archive",  "classid",
                                              // SVG animation sets an attribute such as href to these
                                              "to",     "from",     "values"};
  // Every name that starts "on" is an event handler's, however long (the
  // record keeps the first letters of a long name): onbeforeunload,
  // onanimationiteration. Other long names are none of those listed, whose
  // values are placed as plain attribute text.
  s->attr = HtmlAttr::OTHER;
  if (s->name_length > 2 && s->name[0] == 'o' && s->name[1] == 'n') s->attr = HtmlAttr::SCRIPT;
  if (name_is(s, "style")) s->attr = HtmlAttr::STYLE;
  if (name_is(s, "srcdoc")) s->attr = HtmlAttr::DOCUMENT;
  for (const char* n : URL_NAMES)
    if (name_is(s, n)) s->attr = HtmlAttr::URL;
  // A meta's content is a refresh's "N; url=URL" when its http-equiv says
  // refresh, and may be one while no http-equiv, name, property, itemprop
  // or charset came before it.
  if (s->meta & META_TAG) {
    if (name_is(s, "http-equiv")) s->attr = HtmlAttr::HTTP_EQUIV;
    if (name_is(s, "name") || name_is(s, "property") || name_is(s, "itemprop") || name_is(s, "charset"))
      s->meta |= META_PLAIN;
    if (name_is(s, "content") && ((s->meta & META_REFRESH) || !(s->meta & META_PLAIN)))
      s->attr = HtmlAttr::REFRESH;
  }
}

void js_start(HtmlState* s) {
  s->js = JsAt::CODE;
  s->js_prev = '(';  // the start of a script is where an expression may begin
  s->js_escape = 0;
  s->lost = 0;
  s->script_esc = 0;
  std::memset(s->tail, 0, sizeof s->tail);
}

bool tail_ends(const HtmlState* s, const char* word) {
  size_t n = std::strlen(word);
  return std::memcmp(s->tail + sizeof s->tail - n, word, n) == 0;
}

// The escape states of script text, as a browser's tokenizer keeps them:
// after "<!--" the text is escaped; there "<script" and a blank, '/' or '>'
// make it double escaped, where "</script" no longer ends the element but
// goes back to escaped (raw_char); "-->" goes back to plain text from
// either. What double-escaped text means as script is not followed: the
// rest of the script is lost.
void script_escape_char(HtmlState* s, char c) {
  std::memmove(s->tail, s->tail + 1, sizeof s->tail - 1);
  s->tail[sizeof s->tail - 1] = small(c);
  if (s->script_esc == 0) {
    if (tail_ends(s, "<!--")) s->script_esc = 1;
  } else if (tail_ends(s, "-->")) {
    s->script_esc = 0;
  } else if (s->script_esc == 1 && (is_blank(c) || c == '/' || c == '>') &&
             std::memcmp(s->tail + 1, "<script", 7) == 0) {
    s->script_esc = 2;
    s->lost = 1;
  }
}

// A '/' in code starts a regular expression where an operand is expected:
// after an operator or an opening bracket, not after a name, a number or a
// closing bracket (the usual reading; a keyword such as `return` before a
// regular expression is read as a name, which only leads to a refusal).
bool regex_may_start(uint8_t prev) { return prev == 0 || std::strchr("(,=:[!&|?{};+-*%<>~^", prev) != nullptr; }

void js_char(HtmlState* s, char c);

void js_code(HtmlState* s, char c) {
  switch (c) {
    case '"': s->js = JsAt::STRING_DQ; break;
    case '\'': s->js = JsAt::STRING_SQ; break;
    case '`': s->js = JsAt::TEMPLATE; s->js_prev = 0; break;
    case '/': s->js = JsAt::SLASH; break;
    default:
      if (!is_blank(c)) s->js_prev = static_cast<uint8_t>(c);
      break;
  }
}

void js_char(HtmlState* s, char c) {
  switch (s->js) {
    case JsAt::CODE:
      js_code(s, c);
      return;
    case JsAt::SLASH:
      if (c == '/') {
        s->js = JsAt::LINE_COMMENT;
      } else if (c == '*') {
        s->js = JsAt::BLOCK_COMMENT;
        s->js_escape = 0;  // here: the last character was a '*'
      } else if (regex_may_start(s->js_prev)) {
        s->js = JsAt::REGEX;
        js_char(s, c);
      } else {
        s->js = JsAt::CODE;  // a division
        s->js_prev = '/';
        js_code(s, c);
      }
      return;
    case JsAt::STRING_DQ:
    case JsAt::STRING_SQ:
    case JsAt::REGEX:
    case JsAt::REGEX_CLASS:
    case JsAt::TEMPLATE: {
      if (s->js_escape) {
        s->js_escape = 0;
        return;
      }
      if (c == '\\') {
        s->js_escape = 1;
        return;
      }
      if (s->js == JsAt::TEMPLATE) {
        if (c == '{' && s->js_prev == '$') s->lost = 1;  // ${...} nests code: not followed
        if (c == '`') {
          s->js = JsAt::CODE;
          s->js_prev = ')';
        } else {
          s->js_prev = static_cast<uint8_t>(c);
        }
        return;
      }
      if (c == '\n' || c == '\r') {
        s->lost = 1;  // no string or regex spans lines: the text is not what it seems
        s->js = JsAt::CODE;
        return;
      }
      char close = s->js == JsAt::STRING_DQ ? '"' : s->js == JsAt::STRING_SQ ? '\'' : '/';
      if (s->js == JsAt::REGEX && c == '[') {
        s->js = JsAt::REGEX_CLASS;
      } else if (s->js == JsAt::REGEX_CLASS) {
        if (c == ']') s->js = JsAt::REGEX;
      } else if (c == close) {
        s->js = JsAt::CODE;
        s->js_prev = ')';  // a literal is an operand: a '/' after it divides
      }
      return;
    }
    case JsAt::LINE_COMMENT:
      if (c == '\n' || c == '\r') s->js = JsAt::CODE;
      return;
    case JsAt::BLOCK_COMMENT:
      if (c == '/' && s->js_escape) {
        s->js = JsAt::CODE;  // the code goes on as before the comment
        s->js_escape = 0;
      } else {
        s->js_escape = c == '*';
      }
      return;
  }
}

// The '>' that ends a tag.
void tag_end(HtmlState* s) {
  s->attr = HtmlAttr::OTHER;
  if (s->end_tag || s->raw == 0) {
    s->at = HtmlAt::TEXT;
    s->raw = 0;
    return;
  }
  s->at = HtmlAt::RAW;
  s->match = 0;
  if (s->raw == 1) js_start(s);
}

// At the '=' of an attribute: the value's reading starts afresh, so that a
// value placed right after the '=' (an unquoted one) is judged by its own
// attribute, not by what the last one left.
void value_start(HtmlState* s) {
  s->url = s->attr == HtmlAttr::REFRESH ? URL_BEFORE : URL_NOTHING;
  s->match = 0;
  if (s->attr == HtmlAttr::URL || s->attr == HtmlAttr::REFRESH || s->attr == HtmlAttr::HTTP_EQUIV) name_start(s);
  if (s->attr == HtmlAttr::SCRIPT) js_start(s);
}

// At the end of an attribute's value.
void value_end(HtmlState* s) {
  if (s->attr == HtmlAttr::HTTP_EQUIV) s->meta |= name_is(s, "refresh") ? META_REFRESH : META_PLAIN;
  s->attr = HtmlAttr::OTHER;
}

bool safe_scheme(const HtmlState* s) {
  return name_is(s, "http") || name_is(s, "https") || name_is(s, "mailto") || name_is(s, "ftp") || name_is(s, "tel");
}

// A URL's characters, as a browser finds its scheme: blanks and controls
// dropped (everywhere, to be safe: a browser drops only some of them inside
// the scheme), a letter and then letters, digits, + - . up to ':'. Until the
// scheme is known, a character reference could stand for a letter or ':',
// so values are refused from there on. In a refresh, the URL may be quoted.
void url_char(HtmlState* s, char c) {
  if (s->url == URL_BEFORE) {
    if (c == '=') s->url = URL_NOTHING;
    return;
  }
  if (s->url >= URL_QUERY) return;
  if (c == '?' || c == '#') {
    s->url = URL_QUERY;
    return;
  }
  if (s->url == URL_PATH) return;
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20) return;
  if (s->url == URL_NOTHING && s->attr == HtmlAttr::REFRESH && (c == '"' || c == '\'')) return;
  if (c == '&') {
    s->url = URL_REFUSED;
  } else if (c == ':') {
    s->url = s->url == URL_SCHEME && safe_scheme(s) ? URL_PATH : URL_REFUSED;
  } else if (is_letter(c) ||
             (s->url == URL_SCHEME && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
    s->url = URL_SCHEME;
    name_add(s, c);
  } else {
    s->url = URL_PATH;  // no scheme can form
  }
}

// The character a reference such as "quot", "#39" or "#x27" stands for, or
// 0 when it is none the reader decodes (it is then script text as written).
char reference_char(const char* name, size_t n) {
  std::string_view r(name, n);
  if (r == "quot") return '"';
  if (r == "apos") return '\'';
  if (r == "amp") return '&';
  if (r == "lt") return '<';
  if (r == "gt") return '>';
  if (n >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    unsigned long code = std::strtoul(std::string(r.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
    if (code > 0 && code < 0x80) return static_cast<char>(code);
  }
  return 0;
}

// An event attribute's value is script text after its character references
// are decoded, as a browser decodes them: "f(&quot;a&quot;)" is f("a").
// The reference is collected in `name` (the attribute's name is no longer
// needed), `match` set while one is open.
void script_value_char(HtmlState* s, char c) {
  if (s->match) {
    bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
    if (part && s->name_length < sizeof s->name) {
      s->name[s->name_length++] = c;
      return;
    }
    s->match = 0;
    char decoded = c == ';' ? reference_char(s->name, s->name_length) : 0;
    if (decoded) {
      js_char(s, decoded);
      return;
    }
    js_char(s, '&');
    for (size_t i = 0; i < s->name_length; ++i) js_char(s, s->name[i]);
  }
  if (c == '&') {
    s->match = 1;
    s->name_length = 0;
    return;
  }
  js_char(s, c);
}

void value_char(HtmlState* s, char c) {
  if (s->attr == HtmlAttr::URL || s->attr == HtmlAttr::REFRESH) {
    url_char(s, c);
  } else if (s->attr == HtmlAttr::SCRIPT) {
    script_value_char(s, c);
  } else if (s->attr == HtmlAttr::HTTP_EQUIV) {
    if (c == '&') s->meta |= META_REFRESH;  // a reference: it may spell refresh
    else if (static_cast<unsigned char>(c) > 0x20) name_add(s, c);
  }
}

// Raw text: the element's end tag ends it, whatever else the text holds.
// The characters of a possible end tag are held back from the script reader
// until they turn out not to be one, then given to it in order.
void raw_char(HtmlState* s, char c) {
  if (s->raw == std::size(RAW_NAMES)) return;  // plaintext never ends
  const char* name = RAW_NAMES[s->raw - 1];
  size_t n = std::strlen(name);
  if (s->raw == 1) script_escape_char(s, c);
  bool end = s->match >= 2 + n && (is_blank(c) || c == '/' || c == '>');
  if (end && s->raw == 1 && s->script_esc == 2) {
    s->script_esc = 1;  // double escaped: "</script" is script text, given to the reader below
  } else if (end) {
    s->raw = 0;
    s->meta = 0;
    s->end_tag = 1;
    s->match = 0;
    s->at = c == '>' ? HtmlAt::TEXT : c == '/' ? HtmlAt::SELF_CLOSE : HtmlAt::BEFORE_ATTR;
    return;
  }
  if (s->match >= 2 && s->match < 2 + n && small(c) == name[s->match - 2]) {
    ++s->match;
    return;
  }
  if (s->match == 1 && c == '/') {
    s->match = 2;
    return;
  }
  if (s->match > 0 && s->raw == 1) {  // not an end tag after all
    js_char(s, '<');
    if (s->match >= 2) js_char(s, '/');
    for (size_t i = 0; i + 2 < s->match; ++i) js_char(s, name[i]);
  }
  s->match = 0;
  if (c == '<') {
    s->match = 1;
  } else if (s->raw == 1) {
    js_char(s, c);
  }
}

void step(HtmlState* s, char c) {
  switch (s->at) {
    case HtmlAt::TEXT:
      if (c == '<') s->at = HtmlAt::TAG_OPEN;
      return;
    case HtmlAt::TAG_OPEN:
      if (is_letter(c)) {
        s->at = HtmlAt::TAG_NAME;
        s->end_tag = 0;
        name_start(s);
        name_add(s, c);
      } else if (c == '/') {
        s->at = HtmlAt::END_TAG_OPEN;
      } else if (c == '!') {
        s->at = HtmlAt::MARKUP;
      } else if (c == '?') {
        s->at = HtmlAt::BOGUS;
      } else {
        s->at = HtmlAt::TEXT;
        step(s, c);  // "a < b": the '<' was text
      }
      return;
    case HtmlAt::END_TAG_OPEN:
      if (is_letter(c)) {
        s->at = HtmlAt::TAG_NAME;
        s->end_tag = 1;
        name_start(s);
        name_add(s, c);
      } else {
        s->at = c == '>' ? HtmlAt::TEXT : HtmlAt::BOGUS;
      }
      return;
    case HtmlAt::TAG_NAME:
      if (is_blank(c) || c == '/' || c == '>') {
        tag_named(s);
        if (c == '>') tag_end(s);
        else s->at = c == '/' ? HtmlAt::SELF_CLOSE : HtmlAt::BEFORE_ATTR;
      } else {
        name_add(s, c);
      }
      return;
    case HtmlAt::BEFORE_ATTR:
      if (is_blank(c)) return;
      if (c == '/') {
        s->at = HtmlAt::SELF_CLOSE;
      } else if (c == '>') {
        tag_end(s);
      } else {
        s->at = HtmlAt::ATTR_NAME;
        name_start(s);
        name_add(s, c);
      }
      return;
    case HtmlAt::ATTR_NAME:
      if (is_blank(c) || c == '/' || c == '>' || c == '=') {
        attr_named(s);
        if (c == '>') {
          tag_end(s);
        } else if (c == '=') {
          s->at = HtmlAt::BEFORE_VALUE;
          value_start(s);
        } else {
          s->at = c == '/' ? HtmlAt::SELF_CLOSE : HtmlAt::AFTER_ATTR_NAME;
        }
      } else {
        name_add(s, c);
      }
      return;
    case HtmlAt::AFTER_ATTR_NAME:
      if (is_blank(c)) return;
      if (c == '=') {
        s->at = HtmlAt::BEFORE_VALUE;
        value_start(s);
      } else if (c == '/') {
        s->at = HtmlAt::SELF_CLOSE;
      } else if (c == '>') {
        tag_end(s);
      } else {
        s->at = HtmlAt::ATTR_NAME;
        name_start(s);
        name_add(s, c);
      }
      return;
    case HtmlAt::BEFORE_VALUE:
      if (is_blank(c)) return;
      if (c == '"') {
        s->at = HtmlAt::VALUE_DQ;
      } else if (c == '\'') {
        s->at = HtmlAt::VALUE_SQ;
      } else if (c == '>') {
        tag_end(s);
      } else {
        s->at = HtmlAt::VALUE_UNQ;
        value_char(s, c);
      }
      return;
    case HtmlAt::VALUE_DQ:
    case HtmlAt::VALUE_SQ:
      if (c == (s->at == HtmlAt::VALUE_DQ ? '"' : '\'')) {
        s->at = HtmlAt::BEFORE_ATTR;
        value_end(s);
      } else {
        value_char(s, c);
      }
      return;
    case HtmlAt::VALUE_UNQ:
      if (is_blank(c)) {
        s->at = HtmlAt::BEFORE_ATTR;
        value_end(s);
      } else if (c == '>') {
        tag_end(s);
      } else {
        value_char(s, c);
      }
      return;
    case HtmlAt::SELF_CLOSE:
      if (c == '>') {
        tag_end(s);  // <script/> still opens a script: only void elements close themselves
      } else {
        s->at = HtmlAt::BEFORE_ATTR;
        step(s, c);
      }
      return;
    case HtmlAt::MARKUP:
      s->at = c == '-' ? HtmlAt::MARKUP_DASH : c == '>' ? HtmlAt::TEXT : HtmlAt::BOGUS;
      return;
    case HtmlAt::MARKUP_DASH:
      if (c == '-') {
        s->at = HtmlAt::COMMENT;
        s->match = 2;  // "<!-->" and "<!--->" end at once, as in a browser
      } else {
        s->at = c == '>' ? HtmlAt::TEXT : HtmlAt::BOGUS;
      }
      return;
    case HtmlAt::COMMENT:
      if (c == '-') {
        if (s->match < 2) ++s->match;
      } else if (c == '>' && s->match >= 2) {
        s->at = HtmlAt::TEXT;
      } else {
        s->match = 0;
      }
      return;
    case HtmlAt::BOGUS:
      if (c == '>') s->at = HtmlAt::TEXT;
      return;
    case HtmlAt::RAW:
      raw_char(s, c);
      return;
  }
}

}  // namespace

void html_reset(HtmlState* s) {
  *s = HtmlState{};
  s->at = HtmlAt::TEXT;
}

void html_feed(HtmlState* s, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) step(s, text[i]);
}

int html_raw_kind(const HtmlState* s) {
  if (s->at != HtmlAt::RAW || s->raw == 0) return 0;
  if (s->raw == 1) return RAW_SCRIPT;
  if (s->raw == 2) return RAW_STYLE;
  return RAW_TEXT;
}

}  // namespace quib
