// The lexer: raw tokens (names, numbers, dates and times, quoted text, single
// characters, with white space and comments skipped across lines), the full
// lexer's operator pairing and keyword lookup, token text copies, comment
// skipping and the resynchronisation at a directive's closing brace.
//
// Tokens point into the source's current line; nothing is copied until a
// caller asks for the text. Only lex_skip_directive reports an error.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "base/ctype.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

// A token's length is an int32 and a line holds at most SRC_MAX_LINE bytes,
// so no token is ever cut; the check stays as a guard on that bound.
constexpr ptrdiff_t MAX_TOKEN = INT32_MAX;
static_assert(SRC_MAX_LINE < static_cast<uint32_t>(MAX_TOKEN));

static bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

static const char* skip_digits(const char* p) {
  while (text_is_digit(*p)) ++p;
  return p;
}

// Number at `p` (a digit, or a decimal point before a digit). Returns the
// end and sets the code: 12 and 3. and .5 and 1.25; 12/25/1997 is a date and
// 10:30:00 a time only with all three groups, else the number stops before
// the separator. No sign, no exponent.
static const char* scan_number(const char* p, uint16_t* code) {
  const char* q = skip_digits(p);
  char d = *q;
  *code = TK_INTEGER;
  if ((d == DATE_SEPARATOR || d == TIME_SEPARATOR) && text_is_digit(q[1])) {
    const char* r = skip_digits(q + 1);
    if (*r == d && text_is_digit(r[1])) {
      *code = d == DATE_SEPARATOR ? TK_DATE : TK_TIME;
      return skip_digits(r + 1);
    }
    return q;
  }
  if (d == DECIMAL_POINT) {
    *code = TK_FLOAT;
    return skip_digits(q + 1);
  }
  return q;
}

// Quoted text at `p` up to its closing quote; a doubled quote stands for one
// quote inside. Without a closing quote on the line, the rest of the line.
static const char* scan_quoted(const char* p, uint16_t* code) {
  char q = *p++;
  for (;;) {
    const char* hit = strchr(p, q);
    if (!hit) {
      *code = TK_OPEN_QUOTE;
      return p + strlen(p);
    }
    if (hit[1] == q) {
      p = hit + 2;
      continue;
    }
    *code = q == '`' ? TK_BACKQUOTED : TK_QUOTED;
    return hit + 1;
  }
}

// The sum is kept in uint32 so that the wrap is defined; the cast back gives
// the two's-complement value. The 256-byte cut is that of every copy of
// token text.
int32_t lex_integer_value(const char* digits, int32_t length) {
  uint32_t acc = 0;
  constexpr int32_t cut = static_cast<int32_t>(SCRATCH_SIZE - 1);
  int32_t n = length < cut ? length : cut;
  for (int32_t i = 0; i < n && text_is_digit(digits[i]); ++i)
    acc = acc * 10u + static_cast<uint32_t>(digits[i] - '0');
  return static_cast<int32_t>(acc);
}

int16_t lex_next_raw(SourceBuffer* src, Token* tok) {
  tok->number_plus_one = 0;  // a token read from the characters carries no value
  for (;;) {
    char* p = src->cursor ? skip_blanks(src->cursor) : nullptr;
    if (!p || *p == '\0') {
      if (p) src->cursor = p;
      if (!src_next_line(src)) {
        tok->begin = src->cursor;
        tok->length = 0;
        tok->code = TK_END;
        return 0;
      }
      continue;
    }
    src->cursor = p;
    if (p[0] == '{' && p[1] == '*') {  // a comment separates tokens like a blank
      if (!lex_skip_comment(src, 0)) {
        tok->begin = src->cursor;
        tok->length = 0;
        tok->code = TK_END;
        return 0;
      }
      continue;
    }
    const char* end;
    uint16_t code;
    if (text_is_letter(*p) || *p == '_') {
      end = p + 1;
      while (text_is_name_char(*end)) ++end;
      code = TK_NAME;
    } else if (text_is_digit(*p) || (*p == DECIMAL_POINT && text_is_digit(p[1]))) {
      end = scan_number(p, &code);
    } else if (is_quote(*p)) {
      end = scan_quoted(p, &code);
    } else {
      end = p + 1;
      code = TK_CHAR;
    }
    if (end - p > MAX_TOKEN) {
      end = p + MAX_TOKEN;
      // A cut quote lacks its closing quote, and is reported as such.
      if (code == TK_QUOTED || code == TK_BACKQUOTED) code = TK_OPEN_QUOTE;
    }
    tok->begin = p;
    tok->length = static_cast<int32_t>(end - p);
    tok->code = code;
    src->cursor = const_cast<char*>(end);
    return 1;
  }
}

// Looks the token's text up in the keyword table; true (and the code set)
// when it is a keyword.
static bool lookup_keyword(Token* tok) {
  uint16_t code = lex_keyword(lex_token_view(*tok));
  if (code == 0) return false;
  tok->code = code;
  return true;
}

// True when only blanks stand between `from` and `to` on one line: the raw
// lexer then neither read a line nor skipped a comment, so the token and the
// new cursor are all it did.
static bool same_line(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (*p == '\0' || !text_is_space(*p)) return false;
  return true;
}

static void classify(SourceBuffer* src, Token* tok);

// What a cached token keeps of its integer value: the value plus one when
// it is below 65535, else 0 (read again from the digits each time).
static uint16_t number_plus_one(const Token* tok) {
  if (tok->code != TK_INTEGER) return 0;
  int32_t value = lex_integer_value(tok->begin, tok->length);
  return value >= 0 && value < 65535 ? static_cast<uint16_t>(value + 1) : 0;
}

constexpr uint32_t NOT_CACHED = UINT32_MAX;

// The buffer read the entry in slot + 1 `read` (0: a token from the
// characters only): the entry read before it learns that it comes next.
static void note_read(SourceBuffer* src, LexCache* cache, uint32_t read) {
  uint32_t last = src->token_last - 1u;
  if (read != 0 && last <= cache->mask) cache->slots[last].next = read;
  src->token_last = read;
  src->token_next = 0;
}

// The full lexer from the characters; the token goes into the buffer's
// cache under the cursor offset `at` (NOT_CACHED: none) when it was found
// on the cursor's line. Kept out of line so that a cache hit costs little.
[[gnu::noinline]] static int16_t lex_uncached(SourceBuffer* src, Token* tok, uint32_t at) {
  const char* from = src->cursor;
  int16_t result = lex_next_raw(src, tok);
  if (!result) return result;
  classify(src, tok);
  if (LexCache* cache = src->tokens) {
    uint32_t stored = 0;
    if (at != NOT_CACHED && tok->begin >= from && same_line(from, tok->begin)) {
      const char* text = src_text(src);
      stored = lexc_store(cache, at, static_cast<uint32_t>(tok->begin - text), tok->length, tok->code,
                          number_plus_one(tok));
      if (stored != 0 && tok->code == TK_NAME) tok->number_plus_one = static_cast<uint16_t>(stored);
    }
    note_read(src, src->tokens, stored);
  }
  return result;
}

// Fills the token from a cache entry and moves the cursor past it.
static inline int16_t take_entry(SourceBuffer* src, char* text, const LexCacheEntry* e, Token* tok) {
  tok->begin = text + e->begin;
  tok->length = e->length;
  tok->code = e->code;
  tok->number_plus_one = e->number_plus_one;
  src->cursor = text + e->begin + e->length;
  return 1;
}

// The entry for cursor offset `at` by the hash probe, when the hint missed.
[[gnu::noinline]] static int16_t lex_probed(SourceBuffer* src, Token* tok, LexCache* cache, char* text,
                                            uint32_t at) {
  const LexCacheEntry* e = lexc_find(cache, at);
  if (!e) return lex_uncached(src, tok, at);
  note_read(src, cache, static_cast<uint32_t>(e - cache->slots) + 1);
  src->token_next = e->next;
  return take_entry(src, text, e, tok);
}

// lex_next for a run that goes on: the cached token at the cursor, or the
// full lexer's. A replay reads the same tokens in the same order pass after
// pass, so the entry that followed last time is tried first.
static inline int16_t lex_next_running(SourceBuffer* src, Token* tok) {
  if (lexc_take_hinted(src, tok)) return 1;
  if (LexCache* cache = src->tokens) {
    // The cursor's offset in the text; a cursor outside it (or none) gives
    // an offset past the stored bytes, and no lookup.
    char* text = src_text(src);
    uintptr_t offset = reinterpret_cast<uintptr_t>(src->cursor) - reinterpret_cast<uintptr_t>(text);
    if (offset <= src->stored) return lex_probed(src, tok, cache, text, static_cast<uint32_t>(offset));
  }
  return lex_uncached(src, tok, NOT_CACHED);
}

// A stopping run reads no further: every construct sees the end. Out of
// line, so that the common path of lex_next saves no registers.
[[gnu::noinline, gnu::cold]] static int16_t lex_next_checked(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (run_stopped(ctx)) {
    tok->begin = src->cursor;
    tok->length = 0;
    tok->code = TK_END;
    tok->number_plus_one = 0;
    return 0;
  }
  return lex_next_running(src, tok);
}

int16_t lex_next(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (__builtin_expect(ctx->stop_status != 0 || mem_exhausted(), 0)) return lex_next_checked(ctx, src, tok);
  return lex_next_running(src, tok);
}

// The full lexer's part after the raw token: operator pairing, keywords.
static void classify(SourceBuffer* src, Token* tok) {
  switch (tok->code) {
    case TK_BACKQUOTED:  // always a name, even when it spells a keyword
      tok->code = TK_NAME;
      break;
    case TK_CHAR: {
      // Two operator characters may form one keyword (<=, >=, <>); try the
      // pair first and fall back to the single character.
      char next = *src->cursor;
      if (next != '\0' && !text_is_space(next) && !text_is_name_char(next) && !is_quote(next)) {
        tok->length = 2;
        ++src->cursor;
      }
      if (!lookup_keyword(tok) && tok->length == 2) {
        tok->length = 1;
        --src->cursor;
        lookup_keyword(tok);
      }
      break;
    }
    case TK_NAME:
      // Names are compared by their first 256 characters (the scratch
      // texts' size): a longer one is kept, but the bound is logged rather
      // than met silently. Replays were logged when first read.
      if (tok->length > static_cast<int32_t>(SCRATCH_SIZE - 1) && src_is_file(src))
        run_log("Name at line %lu is longer than %lu characters; only the first %lu count\n",
                static_cast<unsigned long>(src->line_number), static_cast<unsigned long>(SCRATCH_SIZE - 1),
                static_cast<unsigned long>(SCRATCH_SIZE - 1));
      lookup_keyword(tok);
      break;
    default:  // numbers, dates, times and quoted text stay as they are
      break;
  }
}

// Copies the token's text: quoted tokens lose their first and last character
// and have doubled quotes reduced ('it''s' gives it's); a lone quote inside
// ends the copy. Writes at most `max` characters and a NUL and never reads
// outside the token. Example: "x""y" gives x"y.
char* lex_token_text_full(const Token* tok, char* dest, int max) {
  if (max < 0) max = 0;
  size_t limit = static_cast<size_t>(max);
  size_t out = 0;
  size_t length = tok->length > 0 ? static_cast<size_t>(tok->length) : 0;
  const char* text = tok->begin;
  if (length > 0 && is_quote(text[0])) {
    char q = text[0];
    size_t count = length >= 2 ? length - 2 : 0;
    const char* content = text + 1;
    for (size_t i = 0; i < count && out < limit; ++i) {
      char c = content[i];
      if (c == q) {
        if (i + 1 < count && content[i + 1] == q) {
          ++i;  // a doubled quote gives one
        } else {
          break;  // a lone quote ends the text
        }
      }
      dest[out++] = c;
    }
  } else {
    out = length < limit ? length : limit;
    if (out > 16) {
      memcpy(dest, text, out);
    } else {
      for (size_t i = 0; i < out; ++i) dest[i] = text[i];  // most names: cheaper than the call
    }
  }
  dest[out] = '\0';
  return dest;
}

char* lex_token_dup(const Token* tok) {
  int length = tok->length > 0 ? tok->length : 0;
  auto* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (!copy) return nullptr;
  return lex_token_text(tok, copy, length);
}

// Scans a line from `from` for the comment's end, tracking the nesting depth:
// "{*" inside opens a level, "*}" closes one. Returns the position after the
// closing brace that brings the depth to 0, or null when the line ends first.
static char* scan_comment(char* from, int* depth) {
  for (char* s = from; *s; ++s) {
    if (*s != '*') continue;
    if (s > from && s[-1] == '{') {
      ++*depth;  // a nested comment opens
    } else if (s[1] == '}') {
      if (--*depth == 0) return s + 2;
    }
  }
  return nullptr;
}

// Skips a comment with the cursor on its "{". Between tokens (mode 0) the
// text before the comment is passed on and the recording paused, so the
// comment stays out of it; in template text (mode 1) it is paused only when
// nothing of the line is pending, else the comment is recorded with the text
// around it. Returns 1 with the cursor after the comment, or 0 when the input
// ends inside it.
int16_t lex_skip_comment(SourceBuffer* src, int mode) {
  SourceBuffer* paused = nullptr;
  if (src->recorder) {
    if (mode == 0) {
      src_record_text(src, src->record_from, src->record_from && src->cursor > src->record_from
                                                  ? static_cast<size_t>(src->cursor - src->record_from)
                                                  : 0);
      paused = src->recorder;  // a recorder that could not grow stays as a marked placeholder
      src->recorder = nullptr;
    } else if (src->record_from == src->cursor) {
      paused = src->recorder;
      src->recorder = nullptr;
    }
  }
  int depth = 1;
  char* after_open = src->cursor;
  for (int i = 0; i < 2 && *after_open; ++i) ++after_open;  // past "{*", never past the line's end
  char* end = scan_comment(after_open, &depth);
  while (!end) {
    if (!src_next_line(src)) break;
    end = scan_comment(src->cursor, &depth);
  }
  if (end) src->cursor = end;
  if (paused) {
    if (end) src->record_from = src->cursor;  // recording goes on after the comment
    src->recorder = paused;
  }
  return end ? 1 : 0;
}

// Expects the directive's closing brace at the cursor. Anything else is
// reported with the rest of the line as detail, then raw tokens are skipped
// up to the matching brace (braces in quoted text and comments do not count).
int16_t lex_skip_directive(RunContext* ctx, SourceBuffer* src) {
  if (src->cursor && *src->cursor == '}') {
    ++src->cursor;
    return 1;
  }
  const char* rest = src->cursor ? src->cursor : "";
  text_copy(ctx->text_buf, SCRATCH_SIZE, rest, strlen(rest));
  run_report(ctx, src, ctx->text_buf, MSG_EXPECTED_BRACE);
  int depth = 1;
  Token tok;
  while (lex_next_raw(src, &tok)) {
    if (tok.code != TK_CHAR) continue;
    if (*tok.begin == '{') ++depth;
    if (*tok.begin == '}' && --depth == 0) return 1;
  }
  return 0;
}

}  // namespace quib
