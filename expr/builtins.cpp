// The built-in function keywords a primary may begin with: the values
// error and empty, the null tests, the text functions, format, the join @
// and the count #, and the date and time functions. Each consumes its own
// tokens and leaves its result in the primary's record; the primary then
// applies a sign and turns a result left unset into null. replace is in
// replace.cpp. The built-ins report nothing themselves.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "expr/expr.h"
#include "expr/lib_text.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "values/datetime.h"
#include "values/picture.h"
#include "values/value.h"

namespace quib {

namespace {

void set_bool(ScriptValue* v, int16_t b, int64_t indicator) {
  v->type = VT_BOOL;
  v->payload.boolean = b;
  v->indicator = indicator;
}

// isunk(x): true when x is null, never null itself.
void builtin_isunk(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  ScriptValue x;
  ScriptValue* targets[] = {&x};
  expr_call_args(ctx, src, tok, targets, 1);
  int16_t is_null = val_is_null(&x) ? 1 : 0;
  val_free(&x);
  set_bool(result, is_null, 0);
}

// ifunk(x, y): x, or y when x is null and y was read.
void builtin_ifunk(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  ScriptValue y;
  ScriptValue* targets[] = {result, &y};
  int read = expr_call_args(ctx, src, tok, targets, 2);
  if (read > 1 && val_is_null(result))
    val_replace(result, &y);
  else
    val_free(&y);
}

// upper(s) / lower(s): the text form of s with the ASCII letters mapped;
// every other byte (those above 127 included) is left alone. The mapping
// works on the result's own copy, never on borrowed text.
void builtin_case(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result, bool to_upper) {
  ScriptValue* targets[] = {result};
  expr_call_args(ctx, src, tok, targets, 1);
  val_to_text(ctx, result);
  if (val_is_null(result) || result->type != VT_TEXT || !result->payload.text) return;
  const char from = to_upper ? 'a' : 'A';
  for (char* c = result->payload.text; *c; ++c) {
    if (*c >= from && *c <= from + 25) *c = static_cast<char>(*c ^ 0x20);
  }
}

// substr(s, start, length): offsets from 0; a missing, null or negative start
// means 0 and a missing, null or negative length the rest; a start at or past
// the end gives the empty text. Null s, or no memory, gives null.
void builtin_substr(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  ScriptValue start, length;
  ScriptValue* targets[] = {result, &start, &length};
  expr_call_args(ctx, src, tok, targets, 3);
  val_to_text(ctx, result);
  val_convert(ctx, &start, VT_INT);
  val_convert(ctx, &length, VT_INT);
  if (val_is_null(result) || result->type != VT_TEXT) {
    val_free(result);
    return;
  }
  const char* text = result->payload.text ? result->payload.text : "";
  size_t total = std::strlen(text);
  size_t from = 0;
  if (!val_is_null(&start) && start.payload.integer > 0) from = static_cast<size_t>(start.payload.integer);
  size_t avail = total > from ? total - from : 0;
  if (!val_is_null(&length) && length.payload.integer >= 0 &&
      avail > static_cast<size_t>(length.payload.integer))
    avail = static_cast<size_t>(length.payload.integer);
  char* part = static_cast<char*>(std::malloc(avail + 1));
  if (part) {
    if (avail) std::memcpy(part, text + from, avail);
    part[avail] = '\0';
  }
  val_free(result);
  if (part) {
    result->type = VT_TEXT;
    result->indicator = 0;
    result->payload.text = part;
  }
}

// format(x, picture): the picture filled with x. With a null picture, or
// while the current frame skips, x itself as text.
void builtin_format(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  ScriptValue x;
  ScriptValue* targets[] = {&x, result};
  expr_call_args(ctx, src, tok, targets, 2);
  if (val_is_null(result) || ctx->scope->skip) {
    val_replace(result, &x);
    val_to_text(ctx, result);
    return;
  }
  val_to_text(ctx, result);  // a private copy the picture is written over
  if (result->type != VT_TEXT || val_is_null(result) || !result->payload.text) {
    val_free(&x);
    val_free(result);
    return;
  }
  pic_format(ctx, &x, result->payload.text);
  val_free(&x);  // whatever the formatter left of x
}

// @ operand: the operand's texts joined (an array of no elements gives the
// empty text); a scalar is its text. The operand is a list operand, so it
// takes the rest of the expression: @a + 1 is the text of a + 1.
void builtin_join(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  expr_eval_list(ctx, src, tok, result);  // consumes @
  bool marked = lib_prepare_join(ctx, result);
  val_join(ctx, result);
  if (marked && !val_is_null(result)) result->flags |= VF_MARKED;
}

// # name: the element count of an array variable, 1 for any other value
// (even null). No name after #: nothing consumed, the result null.
void builtin_count(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  lex_next(ctx, src, tok);
  if (tok->code != TK_NAME) return;
  const ScriptValue* v = var_lookup_writable(ctx, src, tok, 0);
  if (!v) return;
  result->type = VT_INT;
  result->indicator = 0;
  result->payload.integer = v->type == VT_ARRAY ? static_cast<int32_t>(v->indicator) : 1;
}

// year(x) ... second(x): one field of a date, time or timestamp; null for a
// null or any other type (text is not converted).
void builtin_part(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  uint16_t unit = tok->code;
  ScriptValue* targets[] = {result};
  expr_call_args(ctx, src, tok, targets, 1);
  val_date_part(unit, result);
}

// intervaladd(unit, n, x) and intervaldiff(unit, a, b). The unit is taken
// from whatever token stands there; one that is no unit keyword makes the
// result null. The expressions after it each need a leading comma.
void builtin_interval(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  bool add = tok->code == KW_INTERVALADD;
  lex_next(ctx, src, tok);
  bool paren = tok->code == KW_LPAREN;
  if (paren) lex_next(ctx, src, tok);
  uint16_t unit = tok->code;
  lex_next(ctx, src, tok);
  ScriptValue other;
  if (add) {
    ScriptValue* targets[] = {&other, result};
    expr_read_args(ctx, src, tok, paren, 1, targets, 2);
    val_interval_add(ctx, unit, result, &other);
  } else {
    ScriptValue* targets[] = {result, &other};
    expr_read_args(ctx, src, tok, paren, 1, targets, 2);
    val_interval_diff(ctx, unit, result, &other);
  }
  val_free(&other);  // a value the calendar operation released is null by now
}

}  // namespace

// Dispatches the built-in at the current token; false, with nothing
// consumed, when the token is no built-in keyword.
bool expr_builtin(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result) {
  switch (tok->code) {
    case KW_NULL:
      lex_next(ctx, src, tok);
      val_set_null(result);
      return true;
    case KW_ERROR:  // never null
      set_bool(result, ctx->error_flag, 0);
      lex_next(ctx, src, tok);
      return true;
    case KW_EMPTY:  // null until a query has set it
      set_bool(result, ctx->empty_flag, ctx->empty_indicator);
      lex_next(ctx, src, tok);
      return true;
    case KW_ISUNK:
      builtin_isunk(ctx, src, tok, result);
      return true;
    case KW_IFUNK:
      builtin_ifunk(ctx, src, tok, result);
      return true;
    case KW_UPPER:
    case KW_LOWER:
      builtin_case(ctx, src, tok, result, tok->code == KW_UPPER);
      return true;
    case KW_SUBSTR:
      builtin_substr(ctx, src, tok, result);
      return true;
    case KW_REPLACE:
      expr_replace(ctx, src, tok, result, 0);
      return true;
    case KW_FORMAT:
      builtin_format(ctx, src, tok, result);
      return true;
    case KW_AT:
      builtin_join(ctx, src, tok, result);
      return true;
    case KW_HASH:
      builtin_count(ctx, src, tok, result);
      return true;
    case KW_YEAR:
    case KW_MONTH:
    case KW_DAY:
    case KW_HOUR:
    case KW_MINUTE:
    case KW_SECOND:
      builtin_part(ctx, src, tok, result);
      return true;
    case KW_INTERVALADD:
    case KW_INTERVALDIFF:
      builtin_interval(ctx, src, tok, result);
      return true;
    default:
      return false;
  }
}

}  // namespace quib
