// The lexer: cuts directive text into tokens read through a SourceBuffer's
// cursor, moving to the next line by itself. The raw lexer only classifies
// characters; the full lexer (lex_next) also pairs operator characters and
// looks names and operators up in the run's keyword table.
//
// A Token points into the source's current line and is valid until the next
// line is read. The lexer reports nothing itself except lex_skip_directive,
// which reports a missing `}` through the run driver.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/separators.h"

namespace quib {

struct RunContext;
struct SourceBuffer;

struct Token {
  const char* begin;  // first character; for quoted text the opening quote
  int32_t length;     // bytes in the line, quotes included (a line holds at most SRC_MAX_LINE)
  uint16_t code;      // token kind or keyword code
  // Set only by a token taken from a replay's cache (held in what was
  // padding): an integer literal's value plus one, as lex_integer_value read
  // it when the token was first lexed, for values below 65535; a name's
  // cache slot plus one, for its memo (text/lex_cache.h); else 0.
  uint16_t number_plus_one = 0;
};
static_assert(sizeof(Token) == 16, "a token stays two words");

// The value of an integer literal's digits (at most the first 256 bytes),
// accumulated in 32-bit arithmetic with wrap-around: "4294967297" reads as 1.
int32_t lex_integer_value(const char* digits, int32_t length);

inline std::string_view lex_token_view(const Token& t) {
  return std::string_view(t.begin, t.length > 0 ? static_cast<size_t>(t.length) : 0);
}

// Token kinds. The two number kinds equal the value types VT_INT and VT_FLOAT.
constexpr uint16_t TK_END = 0;
constexpr uint16_t TK_NAME = 1;
constexpr uint16_t TK_QUOTED = 2;
constexpr uint16_t TK_OPEN_QUOTE = 3;
constexpr uint16_t TK_CHAR = 4;
constexpr uint16_t TK_DATE = 5;
constexpr uint16_t TK_TIME = 6;
constexpr uint16_t TK_BACKQUOTED = 7;
constexpr uint16_t TK_INTEGER = 0x2040;
constexpr uint16_t TK_FLOAT = 0x4080;

// Keyword codes share the number space with the token kinds. ORDER: the
// rows of the table in text/keywords.cpp, which the compiler checks.
constexpr uint16_t KW_FIRST = 8;
constexpr uint16_t KW_LBRACE = 8;        // {
constexpr uint16_t KW_RBRACE = 9;        // }
constexpr uint16_t KW_ERROR = 10;
constexpr uint16_t KW_EMPTY = 11;
constexpr uint16_t KW_FORMAT = 12;
constexpr uint16_t KW_CONNECT = 13;
constexpr uint16_t KW_END = 14;
constexpr uint16_t KW_ELSE = 15;
constexpr uint16_t KW_SET = 16;
constexpr uint16_t KW_COLON = 17;        // :
constexpr uint16_t KW_NULL = 18;
constexpr uint16_t KW_SELECT = 19;
constexpr uint16_t KW_UPDATE = 20;
constexpr uint16_t KW_INSERT = 21;
constexpr uint16_t KW_DELETE = 22;
constexpr uint16_t KW_INPUT = 23;
constexpr uint16_t KW_VAR = 24;
constexpr uint16_t KW_INT = 25;
constexpr uint16_t KW_FLOAT = 26;
constexpr uint16_t KW_STRING = 27;
constexpr uint16_t KW_DATE = 28;
constexpr uint16_t KW_TIME = 29;
constexpr uint16_t KW_TIMESTAMP = 30;
constexpr uint16_t KW_BOOL = 31;
constexpr uint16_t KW_COMMA = 32;        // ,
constexpr uint16_t KW_BREAK = 33;
constexpr uint16_t KW_DOT = 34;          // .
constexpr uint16_t KW_IFUNK = 35;
constexpr uint16_t KW_ISUNK = 36;
constexpr uint16_t KW_IF = 37;
constexpr uint16_t KW_LPAREN = 38;       // (
constexpr uint16_t KW_RPAREN = 39;       // )
constexpr uint16_t KW_LBRACKET = 40;     // [
constexpr uint16_t KW_RBRACKET = 41;     // ]
constexpr uint16_t KW_AT = 42;           // @
constexpr uint16_t KW_ENV = 43;
constexpr uint16_t KW_INCLUDE = 44;
constexpr uint16_t KW_HASH = 45;         // #
constexpr uint16_t KW_WHILE = 46;
constexpr uint16_t KW_SUBSTR = 47;
constexpr uint16_t KW_REPLACE = 48;
constexpr uint16_t KW_PROC = 49;
constexpr uint16_t KW_CALL = 50;
constexpr uint16_t KW_YEAR = 51;
constexpr uint16_t KW_MONTH = 52;
constexpr uint16_t KW_DAY = 53;
constexpr uint16_t KW_HOUR = 54;
constexpr uint16_t KW_MINUTE = 55;
constexpr uint16_t KW_SECOND = 56;
constexpr uint16_t KW_INTERVALADD = 57;
constexpr uint16_t KW_INTERVALDIFF = 58;
constexpr uint16_t KW_SHELL = 59;
constexpr uint16_t KW_EXECUTE = 60;
constexpr uint16_t KW_UPPER = 61;
constexpr uint16_t KW_LOWER = 62;
constexpr uint16_t KW_OUTPUT = 63;
constexpr uint16_t KW_LAST = 63;

// Operators: OPERATOR_BIT set, precedence class under PRECEDENCE_MASK.
constexpr uint16_t OPERATOR_BIT = 0x8000;
constexpr uint16_t PRECEDENCE_MASK = 0x1C00;
constexpr uint16_t OP_MUL = 0x8000;
constexpr uint16_t OP_DIV = 0x8001;
constexpr uint16_t OP_ADD = 0x8400;
constexpr uint16_t OP_SUB = 0x8401;
constexpr uint16_t OP_EQ = 0x8800;
constexpr uint16_t OP_LT = 0x8801;
constexpr uint16_t OP_GT = 0x8802;
constexpr uint16_t OP_NE = 0x8804;
constexpr uint16_t OP_LE = 0x8805;
constexpr uint16_t OP_GE = 0x8806;
constexpr uint16_t OP_BETWEEN = 0x8807;
constexpr uint16_t OP_IN = 0x8808;
constexpr uint16_t OP_LIKE = 0x8809;
constexpr uint16_t OP_NOT = 0x9000;
constexpr uint16_t OP_AND = 0x9400;
constexpr uint16_t OP_OR = 0x9800;

constexpr bool lex_is_operator(uint16_t code) { return (code & OPERATOR_BIT) != 0; }


constexpr uint8_t KEYWORD_READS_ARGUMENTS = 1;  // a built-in that reads argument expressions

// The text is held in the entry, not pointed to: the table then needs no
// relocation when the program is loaded.
struct KeywordDef {
  char text[13];  // the longest keyword and its NUL
  uint16_t code;
  uint8_t flags;  // KEYWORD_READS_ARGUMENTS or 0
};
constexpr int KEYWORD_COUNT = 72;
// The 72 keywords: codes KW_FIRST to KW_LAST in order, then the operators.
extern const KeywordDef (&KEYWORDS)[KEYWORD_COUNT];
// The code of the keyword spelled `text` (case-sensitive), or 0.
uint16_t lex_keyword(std::string_view text);
// True for the built-in keywords that read argument expressions (all the
// built-ins but null, error and empty).
bool lex_reads_arguments(uint16_t code);

// Fills the token from the cursor; 1, or 0 at the end of input (code TK_END).
int16_t lex_next_raw(SourceBuffer* src, Token* tok);
// lex_next_raw, then operator pairing and the keyword lookup.
int16_t lex_next(RunContext* ctx, SourceBuffer* src, Token* tok);
// Copies the token's text (quotes stripped, doubled quotes reduced) into
// dest: at most `max` characters and a NUL. Returns dest.
char* lex_token_text_full(const Token* tok, char* dest, int max);
// lex_token_text_full with its most frequent case inline: a short unquoted
// token (a name, a number) that fits.
inline char* lex_token_text(const Token* tok, char* dest, int max) {
  const int32_t length = tok->length;
  if (length > 0 && length <= 12 && length <= max) {
    const char* text = tok->begin;
    const char c = text[0];
    if (c != '"' && c != '\'' && c != '`') {
      for (int32_t i = 0; i < length; ++i) dest[i] = text[i];
      dest[length] = '\0';
      return dest;
    }
  }
  return lex_token_text_full(tok, dest, max);
}
// Heap copy of the token's text as lex_token_text; null when memory runs out.
[[nodiscard]] char* lex_token_dup(const Token* tok);
// Skips a comment starting at the cursor's "{*". Mode 0: between tokens;
// mode 1: in template text. 1 when it ended, 0 at the end of input.
int16_t lex_skip_comment(SourceBuffer* src, int mode);
// Finishes a directive: expects `}` at the cursor, else reports "Expected },
// Found" and skips to the matching `}`. 0 at the end of input, else 1.
int16_t lex_skip_directive(RunContext* ctx, SourceBuffer* src);

}  // namespace quib
