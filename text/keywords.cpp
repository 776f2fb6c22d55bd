// The keyword table: the 72 words and characters with a code of their own,
// each with its text and whether it is a built-in that reads argument
// expressions. One table for all three, fixed at compile time: codes 8-63
// in code order, then the operators (OPERATOR_BIT set, precedence class
// under PRECEDENCE_MASK). Lookups are case-sensitive (only these spellings
// count) and go through an index sorted by text, built by the compiler, so
// no run builds anything and no run can lose a keyword.
#include <algorithm>
#include <array>
#include <string_view>

#include "text/lex.h"

namespace quib {

constexpr uint8_t ARGS = KEYWORD_READS_ARGUMENTS;

// ORDER: the codes of text/lex.h, 8 to 63, then the operators.
constexpr KeywordDef TABLE[] = {
    {"{", KW_LBRACE, 0},         {"}", KW_RBRACE, 0},        {"error", KW_ERROR, 0},
    {"empty", KW_EMPTY, 0},      {"format", KW_FORMAT, ARGS}, {"connect", KW_CONNECT, 0},
    {"end", KW_END, 0},          {"else", KW_ELSE, 0},        {"set", KW_SET, 0},
    {":", KW_COLON, 0},          {"null", KW_NULL, 0},        {"select", KW_SELECT, 0},
    {"update", KW_UPDATE, 0},    {"insert", KW_INSERT, 0},    {"delete", KW_DELETE, 0},
    {"input", KW_INPUT, 0},      {"var", KW_VAR, 0},          {"int", KW_INT, 0},
    {"float", KW_FLOAT, 0},      {"string", KW_STRING, 0},    {"date", KW_DATE, 0},
    {"time", KW_TIME, 0},        {"timestamp", KW_TIMESTAMP, 0}, {"bool", KW_BOOL, 0},
    {",", KW_COMMA, 0},          {"break", KW_BREAK, 0},      {".", KW_DOT, 0},
    {"ifunk", KW_IFUNK, ARGS},   {"isunk", KW_ISUNK, ARGS},   {"if", KW_IF, 0},
    {"(", KW_LPAREN, 0},         {")", KW_RPAREN, 0},         {"[", KW_LBRACKET, 0},
    {"]", KW_RBRACKET, 0},       {"@", KW_AT, ARGS},          {"env", KW_ENV, 0},
    {"include", KW_INCLUDE, 0},  {"#", KW_HASH, ARGS},        {"while", KW_WHILE, 0},
    {"substr", KW_SUBSTR, ARGS}, {"replace", KW_REPLACE, ARGS}, {"proc", KW_PROC, 0},
    {"call", KW_CALL, 0},        {"year", KW_YEAR, ARGS},     {"month", KW_MONTH, ARGS},
    {"day", KW_DAY, ARGS},       {"hour", KW_HOUR, ARGS},     {"minute", KW_MINUTE, ARGS},
    {"second", KW_SECOND, ARGS}, {"intervaladd", KW_INTERVALADD, ARGS},
    {"intervaldiff", KW_INTERVALDIFF, ARGS},                  {"shell", KW_SHELL, 0},
    {"execute", KW_EXECUTE, 0},  {"upper", KW_UPPER, ARGS},   {"lower", KW_LOWER, ARGS},
    {"output", KW_OUTPUT, 0},
    // Operators.
    {"*", OP_MUL, 0},            {"/", OP_DIV, 0},            {"+", OP_ADD, 0},
    {"-", OP_SUB, 0},            {"=", OP_EQ, 0},             {"<", OP_LT, 0},
    {">", OP_GT, 0},             {"<>", OP_NE, 0},            {"<=", OP_LE, 0},
    {">=", OP_GE, 0},            {"between", OP_BETWEEN, 0},  {"in", OP_IN, 0},
    {"like", OP_LIKE, 0},        {"not", OP_NOT, 0},          {"and", OP_AND, 0},
    {"or", OP_OR, 0},
};
static_assert(std::size(TABLE) == KEYWORD_COUNT, "one row per keyword");

constexpr int WORD_CODES = KW_LAST - KW_FIRST + 1;  // the rows before the operators

// Codes KW_FIRST to KW_LAST each once, in order, then only operators.
constexpr bool table_is_ordered() {
  for (int i = 0; i < KEYWORD_COUNT; ++i) {
    if (i < WORD_CODES ? TABLE[i].code != KW_FIRST + i : !lex_is_operator(TABLE[i].code)) return false;
  }
  return true;
}
static_assert(table_is_ordered(), "the rows follow the codes of text/lex.h");

// The table's row numbers ordered by text, for the binary search.
constexpr std::array<uint8_t, KEYWORD_COUNT> sorted_index() {
  std::array<uint8_t, KEYWORD_COUNT> index{};
  for (int i = 0; i < KEYWORD_COUNT; ++i) index[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::sort(index.begin(), index.end(), [](uint8_t a, uint8_t b) {
    return std::string_view(TABLE[a].text) < std::string_view(TABLE[b].text);
  });
  return index;
}
constexpr std::array<uint8_t, KEYWORD_COUNT> BY_TEXT = sorted_index();

constexpr bool texts_are_unique() {
  for (int i = 1; i < KEYWORD_COUNT; ++i)
    if (std::string_view(TABLE[BY_TEXT[i - 1]].text) == std::string_view(TABLE[BY_TEXT[i]].text)) return false;
  return true;
}
static_assert(texts_are_unique(), "a text names one keyword");

const KeywordDef (&KEYWORDS)[KEYWORD_COUNT] = TABLE;

uint16_t lex_keyword(std::string_view text) {
  size_t low = 0, high = KEYWORD_COUNT;
  while (low < high) {
    size_t mid = (low + high) / 2;
    const KeywordDef& k = TABLE[BY_TEXT[mid]];
    int order = text.compare(k.text);
    if (order == 0) return k.code;
    if (order < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return 0;
}

bool lex_reads_arguments(uint16_t code) {
  return code >= KW_FIRST && code <= KW_LAST && (TABLE[code - KW_FIRST].flags & KEYWORD_READS_ARGUMENTS) != 0;
}

}  // namespace quib
