// The expression reader: precedence climbing that evaluates while it reads.
// A primary is computed as soon as its tokens are read, each infix operator
// folds its right operand into the accumulated value at once, and the token
// stream is consumed exactly once. Used by every statement that takes an
// expression; the operator rules themselves are in combine.cpp and range.cpp,
// the built-in keywords in builtins.cpp.
//
// Nothing here allocates per token: operands are local records, numbers are
// read straight from the token's characters, and only a text literal (which
// its value owns) or an array literal takes heap memory.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "expr/expr.h"
#include "expr/internal.h"
#include "expr/library.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "base/ctype.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "values/datetime.h"
#include "values/decimal.h"
#include "values/value.h"

namespace quib {

namespace {

constexpr int MAX_TOKEN_TEXT = static_cast<int>(SCRATCH_SIZE - 1);

// Marks a result record as not yet given a value (type 0): a path that never
// sets it ends with the null value.
void mark_unset(ScriptValue* v) {
  v->type = 0;
  v->flags = 0;
  v->indicator = 0;
}

// Characters of a number token that the literal readers look at: the token
// itself, cut at 256 characters like every copy of token text.
size_t number_length(const Token* tok) {
  size_t n = tok->length > 0 ? static_cast<size_t>(tok->length) : 0;
  return n > static_cast<size_t>(MAX_TOKEN_TEXT) ? static_cast<size_t>(MAX_TOKEN_TEXT) : n;
}

// A replayed token brings the value its first reading found.
int32_t read_integer(const Token* tok) {
  if (tok->number_plus_one != 0) return tok->number_plus_one - 1;
  return lex_integer_value(tok->begin, tok->length);
}

// Digits with one decimal point ("3.14", "3.", ".5"), parsed without the
// locale. At most 256 characters are read, which a double always holds
// (the largest is below 1e256), so no range error can arise.
double read_float(const Token* tok) {
  const char* first = tok->begin;
  double d = 0.0;
  std::from_chars(first, first + number_length(tok), d, std::chars_format::fixed);
  return d;
}

// A date or time literal. The lexer guarantees three groups of digits; the
// numbers may still be out of range (13/1/1997, 2/30/1997, 25:00:00). Such a
// literal gives a null of its type rather than an impossible date that the
// calendar arithmetic would then compute with.
void read_date_time(RunContext* ctx, const Token* tok, ScriptValue* result) {
  lex_token_text(tok, ctx->name_buf, MAX_TOKEN_TEXT);
  std::memset(&result->payload, 0, sizeof result->payload);
  result->indicator = 0;
  if (tok->code == TK_DATE) {
    result->type = VT_DATE;
    val_parse_date(&result->payload.date, ctx->name_buf, nullptr);
  } else {
    result->type = VT_TIME;
    val_parse_time(&result->payload.time, ctx->name_buf, nullptr);
  }
  if (errno == ERANGE) {
    std::memset(&result->payload, 0, sizeof result->payload);
    result->indicator = -1;
  }
}

// The prefix sign of a primary: + makes a number, - makes a number and
// negates it. Integer negation wraps (-INT32_MIN is INT32_MIN), computed in
// uint32 so that it is defined. A null stays null.
void apply_sign(RunContext* ctx, ScriptValue* v, uint16_t sign) {
  val_to_number(ctx, v);
  if (sign != OP_SUB || val_is_null(v)) return;
  if (v->type == VT_INT)
    v->payload.integer = static_cast<int32_t>(0u - static_cast<uint32_t>(v->payload.integer));
  else if (v->type == VT_FLOAT)
    v->payload.real = -v->payload.real;
  else if (v->type == VT_DECIMAL) {
    char* negated = val_decimal_negate(v->payload.text);
    val_free(v);
    val_decimal_set(v, negated);
  }
}

// Reduces an array operand to a scalar before an infix operator applies to
// it: the first scalar element, or (for the array that `replace` left in
// list mode) the joined text.
void reduce_array(RunContext* ctx, ScriptValue* v, bool join) {
  if (join) {
    val_join(ctx, v);
    return;
  }
  ScriptValue first;
  val_copy(&first, val_deref(v));
  val_free(v);
  val_raw_copy(v, &first);
}

// After a name token: true when a subscript or a qualifier may follow, that
// is when the next character on the line, after blanks, is `[` or `.`, a
// comment may start (`{`), or the line ends. A deep chain such as a[a[a[...
// therefore counts every level, while a plain name costs nothing.
bool may_continue_name(const SourceBuffer* src) {
  const char* next = expr_after_blanks(src->cursor);
  return *next == '\0' || *next == '[' || *next == '.' || *next == '{';
}

// The braced list literal { e1, e2, ... }, entered with `{` current. Each
// element is a list operand of its own, so lists nest. A missing `}` is
// reported by the directive finisher, which also skips to the matching brace.
void read_list_literal(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  val_new_array(result, 0, 0);
  do {
    ScriptValue element;
    expr_list_operand(ctx, src, tok, &element, true);
    val_append(result, &element);  // the array owns the element now
  } while (tok->code == KW_COMMA);
  if (tok->code == TK_END) {
    // Nothing left to skip to: report the missing brace and stop.
    run_report(ctx, src, "", MSG_EXPECTED_BRACE);
    return;
  }
  src->cursor = const_cast<char*>(tok->begin);
  lex_skip_directive(ctx, src);
  lex_next(ctx, src, tok);
}

}  // namespace

// The integer literal that is current, as a value; the next token made
// current.
[[gnu::always_inline]] static inline void take_integer(RunContext* ctx, SourceBuffer* src, Token* tok,
                                                      ScriptValue* result) {
  result->type = VT_INT;
  result->flags = 0;
  result->indicator = 0;
  result->payload.integer = read_integer(tok);
  lex_step(ctx, src, tok);
}

// expr_apply inline, for the evaluator's own loops: most operators take
// one right operand.
[[gnu::always_inline]] static inline void apply_inline(RunContext* ctx, SourceBuffer* src, Token* tok,
                                                      ScriptValue* acc) {
  if (tok->code == OP_BETWEEN || tok->code == OP_IN) {
    expr_apply(ctx, src, tok, acc);
    return;
  }
  expr_apply_operator(ctx, src, tok, acc, tok->code);  // clears the flags, as expr_apply would
}

bool expr_enter(RunContext* ctx, const SourceBuffer* src, const Token* tok) {
  lex_token_text(tok, ctx->text_buf, MAX_TOKEN_TEXT);
  return run_enter(ctx, src, ctx->text_buf);
}

// expression: primary { infix-operator operand }. Returns the status of the
// first primary; when it failed no operator is applied. Stops at the first
// token that is not an infix operator, and at `not`.
int16_t expr_eval(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  int16_t status = expr_primary(ctx, src, tok, result);
  if (status == 1) {
    while (lex_is_operator(tok->code) && tok->code != OP_NOT) apply_inline(ctx, src, tok, result);
  }
  return status;
}

// primary: [+|-] simple-primary, or `not` operand. An unexpected token is
// reported, left current, and gives status 0 with a null result. Names,
// parentheses, `not` and the built-ins can nest without bound in a hostile
// script, so each of them counts one level of recursion; past the bound the
// construct is refused like an unexpected token.
// expr_primary for everything but its two most frequent cases.
[[gnu::noinline]] static int16_t primary_general(RunContext* ctx, SourceBuffer* src, Token* tok,
                                                 ScriptValue* result);

// An integer literal and a plain name (no '(' of a call, no subscript, no
// qualifier, no comment or line end that might hide one after it) are read
// here directly, as the general path would read them.
int16_t expr_primary(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  if (tok->code == TK_INTEGER) {
    take_integer(ctx, src, tok, result);
    return 1;
  }
  if (tok->code == TK_NAME) {
    if (var_name_is_plain(src->cursor)) {
      // Undefined names are reported by the lookup and give null, status 1.
      const ScriptValue* stored = var_lookup_plain(ctx, src, tok, 0);
      if (stored)
        val_copy(result, val_deref(stored));
      else
        val_set_null(result);
      return 1;
    }
  }
  return primary_general(ctx, src, tok, result);
}

static int16_t primary_general(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  mark_unset(result);
  int16_t status = 1;
  uint16_t sign = 0;
  if (tok->code == OP_ADD || tok->code == OP_SUB) {
    sign = tok->code;
    lex_next(ctx, src, tok);
  } else if (tok->code == OP_NOT) {
    if (!expr_enter(ctx, src, tok)) {
      val_set_null(result);
      return 0;
    }
    expr_apply(ctx, src, tok, result);
    run_leave(ctx);
    if (result->type == 0) val_set_null(result);
    return 1;
  }

  switch (tok->code) {
    case TK_INTEGER:
      result->type = VT_INT;
      result->payload.integer = read_integer(tok);
      lex_next(ctx, src, tok);
      break;
    case TK_FLOAT:
      result->type = VT_FLOAT;
      result->payload.real = read_float(tok);
      lex_next(ctx, src, tok);
      break;
    case TK_DATE:
    case TK_TIME:
      read_date_time(ctx, tok, result);
      lex_next(ctx, src, tok);
      break;
    case TK_QUOTED: {
      char* text = expr_text_literal(ctx, src, tok);  // advances past the literals
      if (text) {
        result->type = VT_TEXT;
        result->payload.text = text;
      }  // out of memory: stays unset, becomes null
      break;
    }
    case KW_NULL:
      sign = 0;  // -null is the null value
      lex_next(ctx, src, tok);
      break;
    case TK_NAME: {
      if (const LibraryFunction* fn = lib_function_at(ctx, src, tok)) {
        // A named built-in reads argument expressions, which may nest in turn.
        if (!expr_enter(ctx, src, tok)) {
          status = 0;
          break;
        }
        status = expr_call_library(ctx, src, tok, fn, result);
        run_leave(ctx);
        break;
      }
      // Only a name with subscripts or qualifiers reads further expressions;
      // a plain name costs no level.
      bool nests = may_continue_name(src);
      if (nests && !expr_enter(ctx, src, tok)) {
        status = 0;
        break;
      }
      // Undefined names are reported by the lookup and give null, status 1.
      const ScriptValue* stored = var_lookup_writable(ctx, src, tok, 0);
      if (stored) val_copy(result, val_deref(stored));
      if (nests) run_leave(ctx);
      break;
    }
    case KW_LPAREN:
      if (!expr_enter(ctx, src, tok)) {
        status = 0;
        break;
      }
      lex_next(ctx, src, tok);
      status = expr_eval(ctx, src, tok, result);
      if (tok->code == KW_RPAREN) lex_next(ctx, src, tok);  // a missing ) is accepted
      run_leave(ctx);
      break;
    case KW_ERROR:
    case KW_EMPTY:
      expr_builtin(ctx, src, tok, result);  // plain values: no nesting
      break;
    default:
      if (lex_reads_arguments(tok->code)) {  // the keyword table says which
        // A built-in reads argument expressions, which may nest in turn.
        if (!expr_enter(ctx, src, tok)) {
          status = 0;
          break;
        }
        {
          // Only ifunk (which yields one argument whole) and @ (which marks
          // by its own rule) keep a mark; the other built-ins make new text.
          bool keeps_mark = tok->code == KW_IFUNK || tok->code == KW_AT;
          expr_builtin(ctx, src, tok, result);
          if (!keeps_mark) result->flags = 0;
        }
        run_leave(ctx);
        break;
      }
      run_report_token(ctx, src, tok,
                       tok->code == TK_OPEN_QUOTE ? MSG_UNMATCHED_QUOTES : MSG_UNEXPECTED_TOKEN);
      status = 0;  // the token stays current
      break;
  }

  if (status == 1 && sign != 0 && result->type != 0) apply_sign(ctx, result, sign);
  if (result->type == 0) val_set_null(result);
  return status;
}

// The current token is an infix operator or `not`. `between` and `in` take
// more than one right operand and have their own readers.
void expr_apply(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc) {
  switch (tok->code) {
    case OP_BETWEEN:
      expr_between(ctx, src, tok, acc);
      break;
    case OP_IN:
      expr_in(ctx, src, tok, acc);
      break;
    default:
      expr_apply_operator(ctx, src, tok, acc, tok->code);
      break;
  }
  acc->flags = 0;  // no operator yields escaped text
}

// Reads the right operand of `op`: one primary, then every operator of a
// strictly tighter class, so that equal classes associate to the left. The
// primary's status is not examined: a failed operand is a null operand.
void expr_apply_operator(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* acc, uint16_t op) {
  uint16_t level = op & PRECEDENCE_MASK;
  lex_step(ctx, src, tok);
  ScriptValue right;
  if (tok->code == TK_INTEGER) {  // expr_primary's first case, without the call
    take_integer(ctx, src, tok, &right);
  } else {
    expr_primary(ctx, src, tok, &right);
  }
  while (lex_is_operator(tok->code) && tok->code != OP_NOT && (tok->code & PRECEDENCE_MASK) < level)
    expr_apply(ctx, src, tok, &right);
  if (!expr_combine_ints(acc, op, &right)) expr_combine(ctx, acc, op, &right);
  acc->flags = 0;  // no operator yields escaped text
}

// A list operand, entered on the token before it (`=`, `in`, `@`, `{`, `,`):
// a braced list gives an array, a name its whole stored value (an array
// stays an array), `replace` its list-mode result, anything else an
// expression. Infix operators after a name or `replace` still apply, to the
// array's first element (or to replace's joined text). `nested` is set for
// the elements of a list and replace's first argument: there a list or a
// replace is one level deeper and counts against the nesting bound; past it
// the token is refused like an unexpected one and left current.
void expr_list_operand(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result, bool nested) {
  lex_step(ctx, src, tok);
  bool from_replace = false;
  bool counted = false;
  if (nested && (tok->code == KW_LBRACE || tok->code == KW_REPLACE)) {
    if (!expr_enter(ctx, src, tok)) {
      val_set_null(result);
      return;
    }
    counted = true;
  }
  switch (tok->code) {
    case KW_LBRACE:
      read_list_literal(ctx, src, tok, result);
      if (counted) run_leave(ctx);
      return;  // braces end the operand: no operator applies after them
    case TK_NAME: {
      const bool plain = var_name_is_plain(src->cursor);
      if (!plain && lib_function_at(ctx, src, tok) != nullptr) {
        expr_eval(ctx, src, tok, result);  // a named built-in is an ordinary primary
        break;
      }
      const ScriptValue* stored = plain ? var_lookup_plain(ctx, src, tok, 0) : var_lookup_writable(ctx, src, tok, 0);
      if (stored)
        val_copy(result, stored);
      else
        val_set_null(result);
      break;
    }
    case KW_REPLACE:
      expr_replace(ctx, src, tok, result, 1);
      from_replace = true;
      break;
    default:
      expr_eval(ctx, src, tok, result);
      break;
  }
  while (lex_is_operator(tok->code) && tok->code != OP_NOT) {
    if (result->type == VT_ARRAY) reduce_array(ctx, result, from_replace);
    apply_inline(ctx, src, tok, result);
  }
  if (counted) run_leave(ctx);
}

void expr_eval_list(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  expr_list_operand(ctx, src, tok, result, false);
}

// Entered on a TK_QUOTED token: its text, with the texts of the literals in
// the same quote character that follow it appended ("ab" "cd" is abcd; "ab"
// 'cd' stops before 'cd'). Heap text owned by the caller; null when memory
// runs out, in which case the literals are still read past.
char* expr_text_literal(RunContext* ctx, SourceBuffer* src, Token* tok) {
  char* text = lex_token_dup(tok);
  size_t used = text ? std::strlen(text) : 0;
  const char quote = tok->begin[0];
  for (;;) {
    lex_next(ctx, src, tok);
    if (tok->code != TK_QUOTED || tok->begin[0] != quote) break;
    if (!text) continue;
    size_t room = static_cast<size_t>(tok->length) + 1;
    char* grown = static_cast<char*>(std::realloc(text, used + room));
    if (!grown) {
      std::free(text);
      text = nullptr;
      continue;
    }
    text = grown;
    lex_token_text(tok, text + used, tok->length);
    used += std::strlen(text + used);
  }
  return text;
}

}  // namespace quib
