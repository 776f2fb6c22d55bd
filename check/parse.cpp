// The checker's reader of statements and expressions: it follows the
// grammar the interpreter follows (interp/stmt.cpp, interp/declare.cpp,
// interp/control.cpp, interp/proc.cpp, expr/eval.cpp) but evaluates nothing.
// It reports what the run would report as "Unexpected Token" with a word
// that says why, names the reserved words used as names, and records the
// facts the session warns about (procedure calls, untyped variables).
#include <cstring>

#include "base/ctype.h"
#include "check/internal.h"
#include "expr/library.h"
#include "text/source.h"

namespace quib {

// ---- tokens and findings ------------------------------------------------

ChkPlace chk_here(const ChkFile* f) {
  const char* line = src_text(f->src);
  uint32_t column = 1;
  // Columns count from 1, so a token 4 bytes into the line is at column 5. A token without a
  // begin, or one that lies before the line's text, keeps column 1.
  if (f->tok.begin && f->tok.begin >= line) column = static_cast<uint32_t>(f->tok.begin - line) + 1;
  return ChkPlace{f->name, f->src->line_number, column};
}

// A comment between tokens is skipped here, before the lexer sees it, so
// that one without its end is reported where it starts (the lexer would
// only end the input).
static bool skip_to_token(ChkFile* f) {
  SourceBuffer* src = f->src;
  for (;;) {
    // The cursor may be null, which is treated like a line that has been read to its end: the next
    // one is fetched.
    char* p = src->cursor ? skip_blanks(src->cursor) : nullptr;
    if (!p || *p == '\0') {
      if (p) src->cursor = p;
      if (!src_next_line(src)) return false;
      continue;
    }
    src->cursor = p;
    // Reading p[1] is within the line, since p[0] is a brace and at worst the terminating zero
    // follows it.
    if (p[0] != '{' || p[1] != '*') return true;
    const char* line = src_text(src);
    // Taken before the comment is skipped, because skipping can move the source on to a later line
    // and change line_number.
    ChkPlace at{f->name, src->line_number, static_cast<uint32_t>(p - line) + 1};
    // After a closed comment the loop goes round again, as blanks, line ends or another comment
    // may follow it.
    if (!lex_skip_comment(src, 0)) {
      chk_report(f->s, at, true, "comment `{*` is not closed");
      f->failed = true;  // the directive's own end is lost with it
      return false;
    }
  }
}

// Gives the parser an empty TK_END token at the cursor. It counts as a terminator, so the
// statement loops stop on it.
static void set_end(ChkFile* f) {
  f->tok.begin = f->src->cursor;
  f->tok.length = 0;
  f->tok.code = TK_END;
}

void chk_next(ChkFile* f) {
  if (!skip_to_token(f)) return set_end(f);
  lex_next(&f->s->ctx, f->src, &f->tok);
}

void chk_next_raw(ChkFile* f) {
  if (!skip_to_token(f)) return set_end(f);
  lex_next_raw(f->src, &f->tok);
}

// Leaves the failed flag alone, so a warning can be reported while the directive goes on being
// read.
void chk_report(ChkSession* s, const ChkPlace& at, bool error, const std::string& text) {
  s->out->push_back(CheckFinding{at.file, at.line, at.column, error, text});
}

void chk_error(ChkFile* f, const std::string& text) {
  chk_report(f->s, chk_here(f), true, text);
  f->failed = true;
}

std::string chk_token_text(const Token& tok) {
  std::string text(lex_token_view(tok));
  // A word of 45 bytes is shown as its first 40 and three dots.
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

static const char* keyword_text(uint16_t code) {
  for (const KeywordDef& k : KEYWORDS)
    if (k.code == code) return k.text;
  // The empty text, not null, lets chk_is_word_keyword look at the first character without a test.
  return "";
}

bool chk_is_word_keyword(uint16_t code) {
  // Names and codes below KW_LBRACE are ruled out without searching the table. Of the rest, those
  // spelled with a leading letter are words, so "year" is one and "{" is not.
  if (code == TK_NAME || code < KW_LBRACE) return false;
  const char* text = keyword_text(code);
  return text_is_letter(text[0]);
}

bool chk_in_body(const ChkFile* f) {
  // The statement form of a procedure is counted in proc_depth and the block form is found among
  // the open blocks, so both must be asked.
  if (f->proc_depth > 0) return true;
  for (const ChkBlock& b : f->blocks)
    if (b.kind == ChkBlockKind::Proc) return true;
  return false;
}

// "`year` is a reserved word ..." for a keyword standing where a name must.
static bool reserved(ChkFile* f, const char* role) {
  std::string word = chk_token_text(f->tok);
  // The false returned below lets a caller report and give up in a single return statement.
  chk_error(f, "`" + word + "` is a reserved word and cannot be " + role + "; write `" + "`" + word + "`" +
                   "` (in backquotes) to use it as a name");
  return false;
}

bool chk_reserved(ChkFile* f, const char* role) { return reserved(f, role); }

static bool unexpected(ChkFile* f) {
  // Unclosed quotes and the end of input are tested first because they have a clearer cause to
  // name than the token itself.
  if (f->tok.code == TK_OPEN_QUOTE) {
    chk_error(f, "text in quotes is not closed on its line");
    return false;
  }
  if (f->tok.code == TK_END) {
    chk_error(f, "the script ends inside a directive");
    return false;
  }
  if (chk_is_word_keyword(f->tok.code)) return reserved(f, "used as a name");
  chk_error(f, "unexpected `" + chk_token_text(f->tok) + "`");
  return false;
}

static bool expect(ChkFile* f, uint16_t code, const char* what) {
  // On a match the token is passed over; on a mismatch it stays current, since the error is placed
  // at it.
  if (f->tok.code == code) {
    chk_next(f);
    return true;
  }
  // An unclosed quote is named as such, not as a missing bracket.
  if (f->tok.code == TK_OPEN_QUOTE) return unexpected(f);
  chk_error(f, std::string("expected ") + what + ", found `" + chk_token_text(f->tok) + "`");
  return false;
}

// ---- expressions ----------------------------------------------------------

static bool can_begin_expression(uint16_t code) {
  // This list must stay in step with the cases of primary. TK_OPEN_QUOTE is here too, although
  // primary refuses it, so that the message speaks of the quote.
  switch (code) {
    case TK_NAME: case TK_QUOTED: case TK_OPEN_QUOTE: case TK_DATE: case TK_TIME:
    case TK_INTEGER: case TK_FLOAT: case KW_NULL: case KW_ERROR: case KW_EMPTY:
    case KW_LPAREN: case KW_LBRACE: case OP_ADD: case OP_SUB: case OP_NOT:
    case KW_FORMAT: case KW_IFUNK: case KW_ISUNK: case KW_AT: case KW_HASH: case KW_SUBSTR:
    case KW_REPLACE: case KW_YEAR: case KW_MONTH: case KW_DAY: case KW_HOUR: case KW_MINUTE:
    case KW_SECOND: case KW_INTERVALADD: case KW_INTERVALDIFF: case KW_UPPER: case KW_LOWER:
      return true;
    default:
      return false;
  }
}

// Comma-separated expressions up to `)`, entered on the `(`.
static bool paren_args(ChkFile* f) {
  chk_next(f);
  // Empty parentheses are accepted, but a comma must be followed by an expression: in "f(1,)" the
  // ")" reaches primary and is reported.
  if (f->tok.code == KW_RPAREN) {
    chk_next(f);
    return true;
  }
  for (;;) {
    if (!chk_expr(f)) return false;
    if (f->tok.code != KW_COMMA) break;
    chk_next(f);
  }
  return expect(f, KW_RPAREN, "`)` or `,`");
}

// name {. name} {[ expr ]}: a variable, a qualified name or a subscript.
static bool name_chain(ChkFile* f) {
  // Steps over the name on which it is entered. The loop then takes dots and subscripts in any
  // order, as in a.b[1][2].c, and stops at the first other token.
  chk_next(f);
  for (;;) {
    if (f->tok.code == KW_DOT) {
      chk_next(f);
      if (f->tok.code == TK_NAME) {
        chk_next(f);
        continue;
      }
      // A reserved word after a dot, as in t.year, gets a message that speaks of columns.
      if (chk_is_word_keyword(f->tok.code)) return reserved(f, "used as a column or variable name");
      return unexpected(f);
    }
    if (f->tok.code == KW_LBRACKET) {
      chk_next(f);
      if (!chk_expr(f)) return false;
      if (!expect(f, KW_RBRACKET, "`]`")) return false;
      continue;
    }
    return true;
  }
}

// { element, ... }, entered on the `{`.
static bool list_literal(ChkFile* f) {
  do {
    // Passes the opening brace in the first round and a comma in the later ones.
    chk_next(f);
    if (f->tok.code == KW_RBRACE) break;  // {} and a trailing comma
    if (!chk_list_operand(f)) return false;
  } while (f->tok.code == KW_COMMA);
  return expect(f, KW_RBRACE, "`}` closing the list");
}

static bool infix_tail(ChkFile* f);

// A built-in keyword that reads arguments: an optional `(`, then the
// arguments; without `(` one expression. Standing alone (`{year}`) it is a
// reserved word where a name was meant.
static bool builtin(ChkFile* f) {
  uint16_t code = f->tok.code;
  // Kept because the next token overwrites f->tok, while a misuse of the word has to be reported
  // at the word.
  Token word = f->tok;
  chk_next(f);
  if (code == KW_AT) return chk_list_operand(f);
  if (code == KW_HASH) {
    // The sign may stand alone; a name after it is read with its dots and subscripts.
    if (f->tok.code != TK_NAME) return true;
    return name_chain(f);
  }
  bool paren = f->tok.code == KW_LPAREN;
  if (paren) {
    if (code == KW_INTERVALADD || code == KW_INTERVALDIFF) {
      // The first step moves from the parenthesis to the unit, the second past it. In "(day, d,
      // 3)" the loop then starts on the comma before d.
      chk_next(f);  // the unit: any token
      chk_next(f);
      while (f->tok.code == KW_COMMA) {
        chk_next(f);
        if (!chk_expr(f)) return false;
      }
      return expect(f, KW_RPAREN, "`)`");
    }
    if (code == KW_REPLACE) {
      chk_next(f);
      // The first argument may be a list in braces; the later ones are plain expressions, as many
      // as there are commas.
      if (!(f->tok.code == KW_LBRACE ? list_literal(f) : chk_expr(f))) return false;
      while (f->tok.code == KW_COMMA) {
        chk_next(f);
        if (!chk_expr(f)) return false;
      }
      return expect(f, KW_RPAREN, "`)`");
    }
    return paren_args(f);
  }
  if (!can_begin_expression(f->tok.code)) {
    Token after = f->tok;  // reported at the word, passed over from here
    f->tok = word;
    reserved(f, "used as a name");
    f->tok = after;
    return false;
  }
  // Without parentheses the argument is the whole expression: "upper a + b" takes a + b, whereas
  // "upper(a) + b" leaves "+ b" to the caller's infix_tail.
  return chk_expr(f);
}

static bool nest_in(ChkFile* f);

static bool primary(ChkFile* f) {
  // One sign is taken. In "- -1" the second one reaches the default case and is reported as
  // unexpected.
  if (f->tok.code == OP_ADD || f->tok.code == OP_SUB) chk_next(f);
  switch (f->tok.code) {
    case OP_NOT: {  // `not not ...` nests as parentheses do
      chk_next(f);
      // The operand takes the infix operators after it as well, so "not a = b" is read as not (a =
      // b). The level is given back below even when nest_in refuses, as it counts before it tests.
      bool ok = nest_in(f) && primary(f) && infix_tail(f);
      --f->depth;
      return ok;
    }
    case TK_INTEGER: case TK_FLOAT: case TK_DATE: case TK_TIME:
    case KW_NULL: case KW_ERROR: case KW_EMPTY:
      chk_next(f);
      return true;
    case TK_QUOTED: {
      // Neighbouring texts in the same quote character are read as one value. A text in the other
      // quote character ends the run and is left to the caller.
      char quote = f->tok.begin[0];
      do chk_next(f);
      while (f->tok.code == TK_QUOTED && f->tok.begin[0] == quote);
      return true;
    }
    case TK_NAME: {
      // Looks at the raw text behind the name without reading a token, so the name is still
      // current for the lookup and for the place of the warning.
      if (*skip_blanks(f->src->cursor) == '(') {
        std::string name = chk_token_text(f->tok);
        if (lib_find_function(lex_token_view(f->tok)) == nullptr)
          chk_report(f->s, chk_here(f), false,
                     "`" + name + "(` is no built-in function; a procedure is run with `call " + name + "(...)`");
        // An unknown function is a warning, so its arguments are still checked.
        chk_next(f);
        return paren_args(f);
      }
      return name_chain(f);
    }
    case KW_LPAREN:
      chk_next(f);
      if (!chk_expr(f)) return false;
      return expect(f, KW_RPAREN, "`)`");
    case KW_LBRACE:
      return list_literal(f);
    case KW_FORMAT: case KW_IFUNK: case KW_ISUNK: case KW_AT: case KW_HASH: case KW_SUBSTR:
    case KW_REPLACE: case KW_YEAR: case KW_MONTH: case KW_DAY: case KW_HOUR: case KW_MINUTE:
    case KW_SECOND: case KW_INTERVALADD: case KW_INTERVALDIFF: case KW_UPPER: case KW_LOWER:
      return builtin(f);
    default:
      return unexpected(f);
  }
}

// { infix-operator operand }; `between` takes `and` and a second operand.
static bool infix_tail(ChkFile* f) {
  // Operands are read flat, without precedence: a + b * c is three operands in a row, which is
  // enough to check the shape. "not" counts as an operator but stands before its operand, so it
  // ends the expression here.
  while (lex_is_operator(f->tok.code) && f->tok.code != OP_NOT) {
    uint16_t op = f->tok.code;
    if (op == OP_IN) {
      // Called with "in" still current, because chk_list_operand steps over that word itself.
      if (!chk_list_operand(f)) return false;
      continue;
    }
    chk_next(f);
    if (!primary(f)) return false;
    if (op == OP_BETWEEN) {
      // The bounds are read by primary, not chk_expr, which would take "and 5" in "between 1 and
      // 5" as part of the first bound. So "between 1 + 1 and 5" stops here at the "+" unless the
      // sum is put in parentheses.
      if (f->tok.code != OP_AND) {
        chk_error(f, "`between` needs `and` and an upper bound");
        return false;
      }
      chk_next(f);
      if (!primary(f)) return false;
    }
  }
  return true;
}

// Expressions and statement-form blocks nest by recursion; the checker
// stops where the engine does (MAX_NESTING_DEPTH), so a hostile file cannot
// exhaust its stack.
static bool nest_in(ChkFile* f) {
  // The outermost expression of a directive is a level here, not in the run.
  if (++f->depth <= MAX_NESTING_DEPTH + 1) return true;
  // Silent when the directive has already failed, so one fault does not bring a second message.
  // The level stays counted on refusal, and the caller must take it back.
  if (!f->failed) chk_error(f, "nesting is deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels");
  return false;
}

bool chk_expr(ChkFile* f) {
  bool ok = nest_in(f) && primary(f) && infix_tail(f);
  --f->depth;
  return ok;
}

// Entered on the token before the operand (`=`, `in`, `@`, `,` of a list).
bool chk_list_operand(ChkFile* f) {
  // At most one leading token is skipped. The callers for "@" and for list elements have already
  // moved on to the operand, and then nothing is skipped here.
  if (f->tok.code == OP_EQ || f->tok.code == OP_IN || f->tok.code == KW_COMMA) chk_next(f);
  if (f->tok.code == KW_LBRACE) return list_literal(f);
  return chk_expr(f);
}

// ---- statements -------------------------------------------------------------

static bool is_terminator(uint16_t code) {
  // The end of input is among them, so a loop that waits for a terminator also stops when the
  // script breaks off.
  return code == TK_END || code == KW_RBRACE || code == KW_END || code == KW_ELSE;
}

// True when the expression that starts here surely gives a text.
static bool gives_text(const Token& tok) {
  // A plain name is not counted, as its value is unknown here: "set x = y" brings no warning.
  return tok.code == TK_QUOTED || tok.code == KW_UPPER || tok.code == KW_LOWER || tok.code == KW_SUBSTR ||
         tok.code == KW_FORMAT || tok.code == KW_REPLACE || tok.code == KW_AT;
}

static bool type_keyword(uint16_t code) {
  return code == KW_INT || code == KW_FLOAT || code == KW_STRING || code == KW_DATE || code == KW_TIME ||
         code == KW_TIMESTAMP || code == KW_BOOL;
}

// `var`, `input`, `env`: [type] declarator {, declarator}.
static bool declaration(ChkFile* f, bool is_var) {
  chk_next(f);
  // A type is read once, before the first name, and holds for the whole list: in "var int a, b"
  // both are typed.
  bool typed = type_keyword(f->tok.code);
  if (typed) chk_next(f);
  for (;;) {
    // Stays false when neither a name nor a reserved word stands here. Nothing is then recorded,
    // and an empty place as in "var a,,b" passes.
    bool named = false;
    std::string name;
    ChkPlace at = chk_here(f);
    if (f->tok.code == TK_NAME) {
      named = true;
      name = std::string(lex_token_view(f->tok));
      // Recorded without its backquotes, so a quoted and a plain spelling of a name are the same
      // entry.
      if (name.size() >= 2 && name.front() == '`') name = name.substr(1, name.size() - 2);
      chk_next(f);
    } else if (chk_is_word_keyword(f->tok.code) && !lex_is_operator(f->tok.code)) {
      return reserved(f, is_var ? "declared as a variable" : "used as a request or environment name");
    }
    bool shaped = false;
    if (is_var && named && f->tok.code == KW_LBRACKET) {
      shaped = true;
      chk_next(f);
      // The size may be left out: both x[] and x[3] are accepted.
      if (f->tok.code != KW_RBRACKET && !chk_expr(f)) return false;
      if (!expect(f, KW_RBRACKET, "`]`")) return false;
    }
    bool valued = f->tok.code == OP_EQ;
    if (valued && !chk_list_operand(f)) return false;
    if (named) f->s->declared.insert(name);
    // The latest declaration counts. A bare "var x" starts a fresh record with its warning still
    // to come, while "var int x", "var x = 1" and "var x[3]" remove an earlier one. The record is
    // consulted by assignment.
    if (is_var && named) {
      if (!typed && !valued && !shaped)
        f->s->untyped[name] = ChkUntyped{at, false};
      else
        f->s->untyped.erase(name);
    }
    if (f->tok.code != KW_COMMA) return true;
    chk_next(f);
  }
}

// `set` target [= value] {, target [= value]}.
static bool assignment(ChkFile* f) {
  for (;;) {
    // Passes "set" in the first round and the comma in later ones.
    chk_next(f);
    std::string name;
    bool plain = false;
    if (f->tok.code == TK_NAME) {
      name = std::string(lex_token_view(f->tok));
      // Must be found out before name_chain reads on. For x.y or x[1] the value does not go to x
      // itself, so the record of an untyped x is not consulted.
      plain = *skip_blanks(f->src->cursor) != '.' && *skip_blanks(f->src->cursor) != '[';
      if (!name_chain(f)) return false;
    } else if (chk_is_word_keyword(f->tok.code) && !lex_is_operator(f->tok.code)) {
      return reserved(f, "assigned to");
    } else if (f->tok.code != OP_EQ) {
      return unexpected(f);
    }
    // The value is optional, and so is the target before it: "set = 1" comes here with an empty
    // name and plain false.
    if (f->tok.code == OP_EQ) {
      chk_next(f);
      if (plain && gives_text(f->tok)) {
        auto it = f->s->untyped.find(name);
        // One warning for each declaration, however many texts are assigned. It is placed at the
        // declaration, where the type is to be added, and names the first assignment in its text.
        if (it != f->s->untyped.end() && !it->second.reported) {
          it->second.reported = true;
          ChkPlace here = chk_here(f);
          chk_report(f->s, it->second.declared, false,
                     "`var " + name + "` has no type and no value, so it holds a bool: the text given at " +
                         here.file + ":" + std::to_string(here.line) +
                         " becomes True or False; declare it `var string " + name + "`");
        }
      }
      // The "=" is already passed, so the brace is tested here: chk_list_operand would also skip a
      // second "=" and let "set a = = 1" through.
      if (!(f->tok.code == KW_LBRACE ? list_literal(f) : chk_expr(f))) return false;
    }
    if (f->tok.code != KW_COMMA) return true;
  }
}

// `call` name [( arguments )].
static bool call(ChkFile* f) {
  chk_next(f);
  if (f->tok.code != TK_NAME) {
    if (chk_is_word_keyword(f->tok.code)) return reserved(f, "the name of a procedure");
    chk_error(f, "`call` needs the name of a procedure");
    return false;
  }
  // Taken while the name is current, before a qualifier or the arguments move the token on.
  ChkPlace at = chk_here(f);
  std::string name(lex_token_view(f->tok));
  chk_next(f);
  while (f->tok.code == KW_DOT) {  // a qualified name: frame.procedure
    chk_next(f);
    if (f->tok.code != TK_NAME) return unexpected(f);
    // The last part replaces the one before: for a.b.p the recorded name is p.
    name = std::string(lex_token_view(f->tok));
    chk_next(f);
  }
  // The call is recorded without a verdict, together with whether the name was known at this
  // point, since a definition may still follow.
  f->s->calls.push_back(ChkCall{name, at, chk_in_body(f), f->s->procedures.count(name) != 0});
  if (f->tok.code != KW_LPAREN) return true;
  // Arguments may be left empty: `call p(, 5)` passes null first.
  chk_next(f);
  // For "(, 5)" the first round sees the comma, reads no expression and moves on to 5; the second
  // reads 5 and breaks at the ")". A trailing comma passes too, as the loop then ends on the
  // parenthesis.
  while (f->tok.code != KW_RPAREN) {
    if (f->tok.code != KW_COMMA && !chk_expr(f)) return false;
    if (f->tok.code != KW_COMMA) break;
    chk_next(f);
  }
  return expect(f, KW_RPAREN, "`)` or `,`");
}

// `proc` name [( parameters )], up to the body.
static bool proc_head(ChkFile* f, std::string* name) {
  chk_next(f);
  if (f->tok.code == TK_NAME) {
    *name = std::string(lex_token_view(f->tok));
    chk_next(f);
  } else if (chk_is_word_keyword(f->tok.code)) {
    return reserved(f, "the name of a procedure");
  } else {
    chk_error(f, "`proc` needs a name");
    return false;
  }
  if (f->tok.code != KW_LPAREN) return true;
  // A place without a name is passed over, so "()" is accepted: the ")" matches neither branch and
  // ends the loop.
  do {
    chk_next(f);
    if (f->tok.code == TK_NAME) {
      chk_next(f);
    } else if (chk_is_word_keyword(f->tok.code)) {
      return reserved(f, "a parameter name");
    }
  } while (f->tok.code == KW_COMMA);
  return expect(f, KW_RPAREN, "`)` closing the parameters");
}

ChkConstruct chk_construct(ChkFile* f, bool block_mode, ChkBlock* opened) {
  // Saved because reading the head moves the token on, while the later steps still depend on which
  // construct this is.
  uint16_t code = f->tok.code;
  ChkBlockKind kind = code == KW_IF ? ChkBlockKind::If : code == KW_WHILE ? ChkBlockKind::While : ChkBlockKind::Proc;
  *opened = ChkBlock{kind, chk_here(f), false, ""};
  bool head_ok;
  if (code == KW_PROC) {
    head_ok = proc_head(f, &opened->name);
    // Entered before the body is read, so a procedure that calls itself finds its own name
    // defined.
    if (head_ok) f->s->procedures.insert(opened->name);
  } else {
    chk_next(f);
    head_ok = chk_expr(f);
  }
  if (!head_ok) return ChkConstruct::BadHead;
  // The closing brace stays current. In the block form the body lies outside this directive and is
  // not read here.
  if (block_mode && f->tok.code == KW_RBRACE) return ChkConstruct::Block;
  // The statement form: the body runs to `else`, `end` or the `}`; a
  // missing `end` is no error here.
  if (!nest_in(f)) {
    // A refused level has been counted all the same and is taken back before leaving.
    --f->depth;
    return ChkConstruct::BadBody;
  }
  // Raised around the body alone, so that calls in it are recorded as in_body, and lowered below
  // whether or not the body had an error.
  if (code == KW_PROC) f->proc_depth++;
  bool ok = chk_stmt_list(f);
  // "else" belongs to "if" alone; after a "while" or "proc" body it stays current.
  if (ok && code == KW_IF && f->tok.code == KW_ELSE) {
    chk_next(f);
    ok = chk_stmt_list(f);
  }
  if (code == KW_PROC) f->proc_depth--;
  --f->depth;
  if (ok && f->tok.code == KW_END) chk_next(f);
  // Statements may follow the "end" in the same directive, as in "{if a set b = 1 end set c = 2}";
  // they are read up to the brace.
  if (ok && block_mode) chk_to_close(f);
  // chk_to_close returns nothing, so an error in those later statements shows only in the failed
  // flag.
  return ok && !f->failed ? ChkConstruct::Statement : ChkConstruct::BadBody;
}

static bool statement(ChkFile* f) {
  switch (f->tok.code) {
    case KW_SET: return assignment(f);
    case KW_VAR: return declaration(f, true);
    case KW_INPUT:
    case KW_ENV: return declaration(f, false);
    case KW_CONNECT:
    case KW_SHELL:
      chk_next(f);
      return chk_expr(f);
    case KW_BREAK:
      chk_next(f);
      return true;
    case KW_IF:
    case KW_WHILE:
    case KW_PROC: {
      ChkBlock unused;
      // Without block_mode the result is never Block, so anything but Statement means that an
      // error was reported.
      return chk_construct(f, false, &unused) == ChkConstruct::Statement;
    }
    case KW_CALL: return call(f);
    case KW_SELECT: case KW_UPDATE: case KW_INSERT: case KW_DELETE: case KW_EXECUTE:
    case KW_INCLUDE: case KW_OUTPUT: case KW_COLON:
      chk_error(f, "`" + chk_token_text(f->tok) + "` must be the first word of its directive");
      return false;
    case TK_NAME:
      // Asked before the name is taken as an expression, because operands may follow a library
      // statement without an operator between them.
      if (lib_find_statement(lex_token_view(f->tok)) != nullptr) {
        // A library statement reads its own operands; pass over them.
        chk_next(f);
        // Commas are passed over wherever they stand, and reading goes on to a terminator. A
        // statement word such as "set" among the operands is therefore reported as unexpected.
        while (!is_terminator(f->tok.code)) {
          if (f->tok.code == KW_COMMA)
            chk_next(f);
          else if (!chk_expr(f))
            return false;
        }
        return true;
      }
      return chk_expr(f);
    default:
      if (!can_begin_expression(f->tok.code)) return unexpected(f);
      return chk_expr(f);
  }
}

bool chk_stmt_list(ChkFile* f) {
  // The terminator stays current, so that the caller can tell "else", "end", the brace and the end
  // of input apart.
  while (!is_terminator(f->tok.code))
    if (!statement(f)) return false;
  return true;
}

void chk_to_close(ChkFile* f) {
  for (;;) {
    if (!chk_stmt_list(f)) return;
    // The end of input brings no message here; it is left in f->tok for the caller to see. What
    // remains is a stray "end" or "else".
    if (f->tok.code == TK_END || f->tok.code == KW_RBRACE) return;
    chk_error(f, "`" + chk_token_text(f->tok) + "` here closes nothing: it is not the first word of a directive");
    return;
  }
}

}  // namespace quib
