// Private to the checker: the state of one checked top script (the session:
// procedures defined so far, untyped variables, page text seen, findings)
// and of one file being read (its source, current token and open blocks).
// parse.cpp reads statements and expressions; walk.cpp reads template text,
// directives and blocks and follows includes.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/run.h"
#include "check/check.h"
#include "text/lex.h"

namespace quib {

struct SourceBuffer;

struct ChkPlace {
  std::string file;
  uint32_t line;
  uint32_t column;
};

enum class ChkBlockKind { If, While, Proc, Query, Execute, Statement };

struct ChkBlock {
  ChkBlockKind kind;
  ChkPlace opened;
  bool has_else;
  std::string name;  // a procedure's or a library statement's name
};

struct ChkCall {
  std::string name;
  ChkPlace at;
  bool in_body;  // inside a procedure body: runs only when that one is called
  bool defined_before;  // a definition had been read when the call was
};

struct ChkUntyped {
  ChkPlace declared;
  bool reported;
};

struct ChkSession {
  const CheckOptions* options;
  std::string include_dir;          // where relative include names open
  RunContext ctx;                   // only its keyword table and scratch texts are used
  std::vector<CheckFinding>* out;
  std::set<std::string> procedures;  // defined so far, in reading order
  std::vector<ChkCall> calls;
  std::map<std::string, ChkUntyped> untyped;
  std::set<std::string> declared;   // names given by var, input and env: such a name is no statement
  std::vector<std::string> open_files;  // the include chain, against cycles
  bool page_started;                // page text (a blank, a line feed) was written
  ChkPlace first_text;
  bool header_warned;
};

struct ChkFile {
  ChkSession* s;
  SourceBuffer* src;
  std::string name;
  Token tok;
  std::vector<ChkBlock> blocks;
  int proc_depth;  // statement-form procedure bodies being read
  bool failed;     // the current directive had an error: skip to its end
  int depth = 0;   // statements and expressions being read inside each other
};

// Tokens and findings.
void chk_next(ChkFile* f);
void chk_next_raw(ChkFile* f);
ChkPlace chk_here(const ChkFile* f);
void chk_report(ChkSession* s, const ChkPlace& at, bool error, const std::string& text);
void chk_error(ChkFile* f, const std::string& text);  // at the current token; marks the directive failed
std::string chk_token_text(const Token& tok);
bool chk_is_word_keyword(uint16_t code);
// "`year` is a reserved word and cannot be ROLE; ..." at the current token;
// returns false.
bool chk_reserved(ChkFile* f, const char* role);
bool chk_in_body(const ChkFile* f);

// Statements and expressions (parse.cpp). Each returns false after an error
// was reported; the caller then passes over the rest of the directive.
bool chk_expr(ChkFile* f);
bool chk_list_operand(ChkFile* f);
// Runs statements up to a terminator (`}`, `end`, `else`, end of input);
// returns false after an error.
bool chk_stmt_list(ChkFile* f);
// The statements of a directive up to its `}`; stray `end`/`else` reported.
void chk_to_close(ChkFile* f);
// `if`/`while`/`proc` at the current token; block_mode when it starts a
// directive. Block: the block form, `opened` filled. Statement: the whole
// construct was read. BadHead: the condition or the procedure's head had an
// error (`opened` filled); BadBody: a statement of the body had one.
enum class ChkConstruct { Block, Statement, BadHead, BadBody };
ChkConstruct chk_construct(ChkFile* f, bool block_mode, ChkBlock* opened);

// Template text and directives (walk.cpp).
void chk_file(ChkSession* s, SourceBuffer* src, const std::string& name);
void chk_include(ChkFile* f, const std::string& name, const ChkPlace& at);

}  // namespace quib
