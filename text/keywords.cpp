// The keyword table: the 72 words and characters with a code of their own,
// each with its text and whether it is a built-in that reads argument
// expressions. One table for all three, fixed at compile time: codes 8-63
// in code order, then the operators (OPERATOR_BIT set, precedence class
// under PRECEDENCE_MASK). Lookups are case-sensitive (only these spellings
// count) and go through a hash index built by the compiler, so no run
// builds anything and no run can lose a keyword.
#include <array>
#include <cstring>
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

// The lookup: an open-addressing hash table over the texts, filled by the
// compiler. A slot holds a row number + 1 (0: empty); probing goes on to the
// next slot until an empty one. With 72 texts in 256 slots a lookup costs
// one hash, one or two probes and one comparison.
constexpr size_t SLOTS = 256;

constexpr size_t slot_of(std::string_view text) {
  size_t h = text.size() * 31u;
  if (!text.empty()) h += static_cast<unsigned char>(text.front()) * 7u + static_cast<unsigned char>(text.back());
  return h % SLOTS;
}

constexpr std::array<uint8_t, SLOTS> make_slots() {
  std::array<uint8_t, SLOTS> slots{};
  for (int i = 0; i < KEYWORD_COUNT; ++i) {
    size_t at = slot_of(TABLE[i].text);
    while (slots[at] != 0) at = (at + 1) % SLOTS;
    slots[at] = static_cast<uint8_t>(i + 1);
  }
  return slots;
}
constexpr std::array<uint8_t, SLOTS> BY_HASH = make_slots();

constexpr bool texts_are_unique() {
  for (int i = 0; i < KEYWORD_COUNT; ++i)
    for (int j = i + 1; j < KEYWORD_COUNT; ++j)
      if (std::string_view(TABLE[i].text) == std::string_view(TABLE[j].text)) return false;
  return true;
}
static_assert(texts_are_unique(), "a text names one keyword");

// The texts' lengths, so that a lookup never measures a text.
constexpr std::array<uint8_t, KEYWORD_COUNT> make_lengths() {
  std::array<uint8_t, KEYWORD_COUNT> lengths{};
  for (int i = 0; i < KEYWORD_COUNT; ++i) lengths[static_cast<size_t>(i)] = static_cast<uint8_t>(std::string_view(TABLE[i].text).size());
  return lengths;
}
constexpr std::array<uint8_t, KEYWORD_COUNT> LENGTHS = make_lengths();
constexpr size_t longest() {
  size_t n = 0;
  for (uint8_t l : LENGTHS) n = l > n ? l : n;
  return n;
}
constexpr size_t LONGEST = longest();

const KeywordDef (&KEYWORDS)[KEYWORD_COUNT] = TABLE;

uint16_t lex_keyword(std::string_view text) {
  if (text.empty() || text.size() > LONGEST) return 0;
  for (size_t at = slot_of(text);; at = (at + 1) % SLOTS) {
    unsigned row = BY_HASH[at];
    if (row == 0) return 0;
    --row;
    if (LENGTHS[row] == text.size() && memcmp(TABLE[row].text, text.data(), text.size()) == 0) return TABLE[row].code;
  }
}

bool lex_reads_arguments(uint16_t code) {
  return code >= KW_FIRST && code <= KW_LAST && (TABLE[code - KW_FIRST].flags & KEYWORD_READS_ARGUMENTS) != 0;
}

}  // namespace quib
