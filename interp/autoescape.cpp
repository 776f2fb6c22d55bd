// Auto-escaping (interp/autoescape.h): the mode switch, and the escaping of
// a value for each place the context reader can report. The rules, by place:
//   element text, title/textarea text   HTML-escaped
//   quoted attribute value              HTML-escaped
//   unquoted attribute value            HTML-escaped, and blank = ` as &#N;
//   URL attribute, at its start         a whole URL: refused unless relative or
//                                       http, https, mailto, ftp or tel; a relative
//                                       one gets ./ before it unless it starts with
//                                       / . ? or #; then as an attribute
//   URL attribute, after page text that  percent-encoded, its first character too
//     may still become a scheme          when it could continue the scheme
//   URL attribute, further on           percent-encoded as a query component
//   URL whose scheme the page wrote and  refused
//     is none of those five
//   refresh meta's content              refused up to its '=', then as a URL
//   script text and event attributes    JSON (code) or JSON string characters
//                                       (in a string); refused in comments,
//                                       template literals, regexps and lost text
//   style text and style attributes     only plain CSS words: letters, digits,
//                                       blank # % . , _ + -; else refused
//   srcdoc attribute (a page in a page)  refused
//   tags, comments, <!...>              refused
// Marked values are written as they are where their kinds say they are
// already safe (values/value.h: an html() text in text and attributes, a
// url() text there and in URLs, a json() text in text and code); raw() is
// written as it is everywhere.
#include "interp/autoescape.h"

#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/run.h"
#include "expr/lib_text.h"
#include "interp/html_context.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/source.h"
#include "values/value.h"

namespace quib {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// In an unquoted attribute value nothing may end the value: blanks, quotes,
// = < > and ` become numeric references (the value is read after the
// references are decoded, so they cannot end it).
void unquoted_finish(std::string* text) {
  std::string out;
  for (char c : *text) {
    if (is_blank(c) || c == '=' || c == '`' || c == '"' || c == '\'' || c == '<' || c == '>') {
      out += "&#" + std::to_string(static_cast<int>(static_cast<unsigned char>(c))) + ";";
    } else {
      out.push_back(c);
    }
  }
  *text = out;
}

// A whole URL a value may start an attribute with: relative (no scheme
// before the first / ? #), or one of a few schemes. Blanks and control
// characters are ignored as a browser ignores them in a scheme.
bool safe_url(const char* text) {
  std::string scheme;
  for (const char* p = text; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20) continue;
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') break;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (!*(p + 1)) return true;  // no ':' at all: relative
  }
  if (scheme.empty()) return std::strchr(text, ':') == nullptr;
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp" || scheme == "tel";
}

// A relative URL that starts a URL attribute: the page's text after it
// could make a scheme of it (href="{v}:x"), unless it starts with a
// character no scheme starts with. Those that do get "./" before them,
// which names the same address.
bool needs_dot_slash(const char* text) {
  const char* p = text;
  while (*p && static_cast<unsigned char>(*p) <= 0x20) ++p;
  if (!*p) return false;  // nothing of the URL: the page's own text starts it
  if (std::strchr("/.?#", *p)) return false;
  size_t first_part = std::strcspn(p, "/?#");
  return std::memchr(p, ':', first_part) == nullptr;  // else a (safe) scheme of its own
}

bool scheme_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool plain_css(const char* text) {
  for (const char* p = text; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr(" #%.,_+-", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

void html_escaped(const char* text, std::string* out) { lib_append_html(out, text, std::strlen(text)); }

void url_component(const char* text, std::string* out) {
  static const char HEX[] = "0123456789ABCDEF";
  for (const char* p = text; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~", c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(HEX[c >> 4]);
      out->push_back(HEX[c & 15]);
    }
  }
}

// Script text: JSON for code, JSON string characters inside a string. A
// '/' is written as \/ so that a value the reader took for code cannot end
// a regular expression it was in.
bool js_place(RunContext* ctx, const HtmlState* s, const ScriptValue* v, const char* text, std::string* out,
              const char** why) {
  const uint16_t kinds = val_is_marked(v) ? v->flags : 0;
  if (s->lost) {
    *why = "script text the writer does not follow";
    return false;
  }
  std::string js;
  switch (s->js) {
    case JsAt::CODE:
      if (kinds & VF_JSON) js = text;
      else lib_append_json(ctx, v, &js);
      break;
    case JsAt::STRING_DQ:
    case JsAt::STRING_SQ:
      lib_append_json_chars(&js, text);
      break;
    case JsAt::TEMPLATE:
    case JsAt::SLASH:
    case JsAt::LINE_COMMENT:
    case JsAt::BLOCK_COMMENT:
    case JsAt::REGEX:
    case JsAt::REGEX_CLASS:
      *why = "a script comment, template literal or regular expression";
      return false;
  }
  for (char c : js) {
    if (c == '/') *out += "\\/";
    else out->push_back(c);
  }
  return true;
}

// A value in a URL attribute (or a refresh's URL), by where the URL stands.
bool url_place(const HtmlState* s, const char* text, uint16_t kinds, std::string* value, const char** why) {
  switch (s->url) {
    case URL_BEFORE:
      *why = "a refresh's content before its url=";
      return false;
    case URL_REFUSED:
      *why = "a URL whose scheme the page's text leaves unknown or makes other than http, https, mailto, ftp or tel";
      return false;
    case URL_NOTHING:
      if (!safe_url(text)) {
        *why = "a URL with a scheme other than http, https, mailto, ftp or tel";
        return false;
      }
      if (needs_dot_slash(text)) *value = "./";
      if (kinds & VF_HTML) *value += text;
      else html_escaped(text, value);
      return true;
    default:
      if (kinds & VF_URL) *value = text;
      else url_component(text, value);
      // After page text that may still become a scheme (href="java{v}:x"),
      // the value must not continue it: its first character is written
      // percent-encoded, which a server reads as the same character.
      if (s->url == URL_SCHEME && !value->empty() && scheme_char((*value)[0])) {
        static const char HEX[] = "0123456789ABCDEF";
        auto c = static_cast<unsigned char>((*value)[0]);
        value->replace(0, 1, std::string{'%', HEX[c >> 4], HEX[c & 15]});
      }
      return true;
  }
}

}  // namespace

bool esc_place(RunContext* ctx, const HtmlState* s, const ScriptValue* v, std::string* out, const char** why) {
  char buf[RENDER_BUF_SIZE];
  const char* text = val_render(v, buf);
  const uint16_t kinds = val_is_marked(v) ? v->flags : 0;
  if (kinds & VF_RAW) {
    *out = text;
    return true;
  }
  bool unquoted = false;
  switch (s->at) {
    case HtmlAt::TEXT:
      if (kinds & VF_TEXT) *out = text;
      else html_escaped(text, out);
      return true;
    case HtmlAt::RAW:
      switch (html_raw_kind(s)) {
        case RAW_SCRIPT:
          return js_place(ctx, s, v, text, out, why);
        case RAW_STYLE:
          if (!plain_css(text)) {
            *why = "style text that is no plain CSS word";
            return false;
          }
          *out = text;
          return true;
        default:  // title, textarea and the like: text without tags
          if (kinds & VF_TEXT) *out = text;
          else html_escaped(text, out);
          return true;
      }
    case HtmlAt::BEFORE_VALUE:
    case HtmlAt::VALUE_UNQ:
      unquoted = true;
      [[fallthrough]];
    case HtmlAt::VALUE_DQ:
    case HtmlAt::VALUE_SQ: {
      std::string value;
      switch (s->attr) {
        case HtmlAttr::URL:
        case HtmlAttr::REFRESH:
          if (!url_place(s, text, kinds, &value, why)) return false;
          break;
        case HtmlAttr::SCRIPT: {
          std::string js;
          if (!js_place(ctx, s, v, text, &js, why)) return false;
          html_escaped(js.c_str(), &value);
          break;
        }
        case HtmlAttr::STYLE:
          if (!plain_css(text)) {
            *why = "a style attribute value that is no plain CSS word";
            return false;
          }
          value = text;
          break;
        case HtmlAttr::DOCUMENT:  // a page in an attribute: its own contexts are not followed
          *why = "a srcdoc attribute (a page of its own)";
          return false;
        case HtmlAttr::OTHER:
        case HtmlAttr::HTTP_EQUIV:
          if (kinds & VF_HTML) value = text;
          else html_escaped(text, &value);
          break;
      }
      if (unquoted) unquoted_finish(&value);
      *out = value;
      return true;
    }
    case HtmlAt::TAG_OPEN:
    case HtmlAt::END_TAG_OPEN:
    case HtmlAt::TAG_NAME:
    case HtmlAt::BEFORE_ATTR:
    case HtmlAt::ATTR_NAME:
    case HtmlAt::AFTER_ATTR_NAME:
    case HtmlAt::SELF_CLOSE:
      *why = "a tag";
      return false;
    case HtmlAt::MARKUP:
    case HtmlAt::MARKUP_DASH:
    case HtmlAt::COMMENT:
    case HtmlAt::BOGUS:
      *why = "a comment or declaration";
      return false;
  }
  *why = "an unknown place";
  return false;
}

void esc_begin(RunContext* ctx) {
  const char* mode = env_get("QUIB_AUTOESCAPE");
  if (mode == nullptr) return;
  if (std::strcmp(mode, "html") == 0) esc_raise(ctx, AUTOESCAPE_HTML);
  else if (std::strcmp(mode, "context") == 0) esc_raise(ctx, AUTOESCAPE_CONTEXT);
}

void esc_raise(RunContext* ctx, int16_t mode) {
  if (mode <= ctx->autoescape) return;
  if (mode == AUTOESCAPE_CONTEXT) html_reset(&ctx->html);
  ctx->autoescape = mode;
}

// autoescape [html | context]: the mode for the rest of the run; without a
// word, html. An unknown word is reported and the mode left as it was.
int16_t stmt_autoescape(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  int16_t mode = AUTOESCAPE_HTML;
  if (tok->code == TK_NAME) {
    std::string_view word = lex_token_view(*tok);
    if (word == "html") {
      mode = AUTOESCAPE_HTML;
    } else if (word == "context") {
      mode = AUTOESCAPE_CONTEXT;
    } else {
      run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
      mode = AUTOESCAPE_OFF;
    }
    lex_next(ctx, src, tok);
  }
  if (ctx->scope->skip == 0 && mode != AUTOESCAPE_OFF) esc_raise(ctx, mode);
  return 1;
}

void esc_write_value(RunContext* ctx, const SourceBuffer* src, const ScriptValue* v) {
  if (ctx->autoescape == AUTOESCAPE_OFF) {
    if (v->type == VT_INT && v->indicator >= 0) {  // the most frequent value: its length comes with it
      tmpl_write_scratch(ctx, ctx->name_buf, val_render_int(v->payload.integer, ctx->name_buf));
      return;
    }
    tmpl_write_text(ctx, val_render(v, ctx->name_buf));
    return;
  }
  if (ctx->scope && ctx->scope->skip) return;
  std::string out;
  if (ctx->autoescape == AUTOESCAPE_HTML) {
    char buf[RENDER_BUF_SIZE];
    const char* text = val_render(v, buf);
    if (val_is_marked(v)) out = text;
    else html_escaped(text, &out);
    tmpl_write(ctx, out.data(), out.size());
    return;
  }
  const char* why = "";
  if (esc_place(ctx, &ctx->html, v, &out, &why)) {
    tmpl_write(ctx, out.data(), out.size());
    return;
  }
  // Reported on every pass, replays included: a refusal in a procedure body
  // (always replayed) must be seen too.
  const char* name = src->file_name ? src->file_name : (src->file ? "stdin" : "(recorded text)");
  run_log_escaped("Error in %s at line %lu, Value Not Placed : %s\n", name,
                  static_cast<unsigned long>(src->line_number), why);
  ctx->error_count++;
}

}  // namespace quib
