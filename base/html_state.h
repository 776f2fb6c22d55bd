// The page's HTML context as the context-aware auto-escaping follows it: a
// plain record inside the RunContext, fed every byte the page is written,
// read where a value is placed. The reader is interp/html_context.cpp.
#pragma once
#include <cstdint>

namespace quib {

// Where the reader stands in the markup.
enum class HtmlAt : uint8_t {
  TEXT,            // element text
  TAG_OPEN,        // after '<'
  END_TAG_OPEN,    // after "</"
  TAG_NAME,        // in a tag's name
  BEFORE_ATTR,     // in a tag, between attributes
  ATTR_NAME,       // in an attribute's name
  AFTER_ATTR_NAME, // after a name, before '=' or the next name
  BEFORE_VALUE,    // after '='
  VALUE_DQ,        // in a "quoted" attribute value
  VALUE_SQ,        // in a 'quoted' attribute value
  VALUE_UNQ,       // in an unquoted attribute value
  SELF_CLOSE,      // after '/' in a tag
  MARKUP,          // after "<!"
  MARKUP_DASH,     // after "<!-"
  COMMENT,         // in <!-- ... -->
  BOGUS,           // in <!DOCTYPE ...>, <?...> and the like, up to '>'
  RAW,             // in the text of a script, style, title, textarea, ... element
};

// What the attribute being read holds.
// (DOCUMENT: srcdoc, whose value is itself a page. REFRESH: a meta's
// content that is, or may turn out to be, a refresh's "N; url=URL".
// HTTP_EQUIV: a meta's http-equiv, whose value the reader collects.)
enum class HtmlAttr : uint8_t { OTHER, URL, SCRIPT, STYLE, DOCUMENT, REFRESH, HTTP_EQUIV };

// What the reader knows of the meta tag being read (HtmlState::meta).
constexpr uint8_t META_TAG = 1, META_REFRESH = 2, META_PLAIN = 4;

// Where a URL attribute's value stands (HtmlState::url).
constexpr uint8_t URL_NOTHING = 0,  // nothing of the URL yet (blanks aside)
    URL_SCHEME = 1,                 // a scheme may still form: a letter, then letters, digits, + - . (in `name`)
    URL_PATH = 2,                   // past a safe scheme, or no scheme can form
    URL_QUERY = 3,                  // after ? or #
    URL_REFUSED = 4,                // a scheme other than the safe ones, or text not followed
    URL_BEFORE = 5;                 // a refresh's content before its '=' (the URL follows it)

// Where the reader stands in script text (a script element or an event
// attribute's value).
enum class JsAt : uint8_t {
  CODE, STRING_DQ, STRING_SQ, TEMPLATE, SLASH, LINE_COMMENT, BLOCK_COMMENT, REGEX, REGEX_CLASS,
};

struct HtmlState {
  HtmlAt at;
  HtmlAttr attr;       // of the attribute being read
  JsAt js;
  uint8_t raw;         // 1 + index of the raw-text element open (or about to open at '>'), 0 none
  uint8_t end_tag;     // the tag being read is an end tag
  uint8_t js_prev;     // last character of code that was no blank (regex or division); template: last char
  uint8_t js_escape;   // a backslash in a JS string or regex is pending
  uint8_t url;         // URL attribute value: one of URL_* above
  uint8_t meta;        // the tag being read: META_* bits
  uint8_t match;       // characters of an end tag or a comment's end matched so far
  uint8_t lost;        // the reader lost track inside script text: nothing is placed until it ends
  uint8_t name_length; // bytes in `name`; a longer name is none the reader knows
  char name[13];       // the tag or attribute name being read, in small letters (a URL's scheme so far)
  uint8_t script_esc;  // script text: 0 plain, 1 after "<!--", 2 after "<!--" and "<script"
  char tail[9];        // script text: its last bytes, in small letters
};

}  // namespace quib
