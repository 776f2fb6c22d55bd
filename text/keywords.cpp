// The keyword table: the 72 words and characters with a code of their own,
// in the order each run loads them into its keyword SymbolTable. Codes 8-63
// come first, then the operators (OPERATOR_BIT set, precedence class under
// PRECEDENCE_MASK). Lookups are case-sensitive: only these spellings count.
#include "text/lex.h"

namespace quib {

const KeywordDef KEYWORDS[KEYWORD_COUNT] = {
    {"{", KW_LBRACE},         {"}", KW_RBRACE},        {"error", KW_ERROR},     {"empty", KW_EMPTY},
    {"format", KW_FORMAT},    {"connect", KW_CONNECT}, {"end", KW_END},         {"else", KW_ELSE},
    {"set", KW_SET},          {":", KW_COLON},         {"null", KW_NULL},       {"select", KW_SELECT},
    {"update", KW_UPDATE},    {"insert", KW_INSERT},   {"delete", KW_DELETE},   {"input", KW_INPUT},
    {"var", KW_VAR},          {"int", KW_INT},         {"float", KW_FLOAT},     {"string", KW_STRING},
    {"date", KW_DATE},        {"time", KW_TIME},       {"timestamp", KW_TIMESTAMP}, {"bool", KW_BOOL},
    {",", KW_COMMA},          {"break", KW_BREAK},     {".", KW_DOT},           {"ifunk", KW_IFUNK},
    {"isunk", KW_ISUNK},      {"if", KW_IF},           {"(", KW_LPAREN},        {")", KW_RPAREN},
    {"[", KW_LBRACKET},       {"]", KW_RBRACKET},      {"@", KW_AT},            {"env", KW_ENV},
    {"include", KW_INCLUDE},  {"#", KW_HASH},          {"while", KW_WHILE},     {"substr", KW_SUBSTR},
    {"replace", KW_REPLACE},  {"proc", KW_PROC},       {"call", KW_CALL},       {"year", KW_YEAR},
    {"month", KW_MONTH},      {"day", KW_DAY},         {"hour", KW_HOUR},       {"minute", KW_MINUTE},
    {"second", KW_SECOND},    {"intervaladd", KW_INTERVALADD}, {"intervaldiff", KW_INTERVALDIFF},
    {"shell", KW_SHELL},      {"execute", KW_EXECUTE}, {"upper", KW_UPPER},     {"lower", KW_LOWER},
    {"output", KW_OUTPUT},
    // Operators.
    {"*", OP_MUL},            {"/", OP_DIV},           {"+", OP_ADD},           {"-", OP_SUB},
    {"=", OP_EQ},             {"<", OP_LT},            {">", OP_GT},            {"<>", OP_NE},
    {"<=", OP_LE},            {">=", OP_GE},           {"between", OP_BETWEEN}, {"in", OP_IN},
    {"like", OP_LIKE},        {"not", OP_NOT},         {"and", OP_AND},         {"or", OP_OR},
};

}  // namespace quib
