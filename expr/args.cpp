// Argument lists of the built-in function keywords: an optional `(`,
// comma-separated expressions, and the `)` when `(` was given. Parentheses
// are optional (upper a + b is upper(a + b)); a missing `)` is accepted and
// surplus arguments are left unread.
#include "expr/expr.h"
#include "text/lex.h"
#include "values/value.h"

namespace quib {

// Reads one expression per target. Once an argument has been read
// successfully, each further one needs a leading comma; when the comma is
// missing, that target and all after it become the null value. The comma
// test follows the count of successful arguments, so when the first argument
// fails the second is read without a comma. Returns count_start plus the
// number of arguments whose expression had status 1.
int expr_read_args(RunContext* ctx, SourceBuffer* src, Token* tok, bool paren, int count_start,
                   ScriptValue* const* targets, int count) {
  int read = count_start;
  bool missing = false;
  for (int i = 0; i < count; ++i) {
    if (read != 0 && !missing) {
      if (tok->code == KW_COMMA)
        lex_next(ctx, src, tok);
      else
        missing = true;
    }
    if (missing) {
      val_set_null(targets[i]);
      continue;
    }
    if (expr_eval(ctx, src, tok, targets[i]) == 1) ++read;
  }
  if (paren && tok->code == KW_RPAREN) lex_next(ctx, src, tok);
  return read;
}

// Entered on the function keyword: consumes it and an optional `(`, then
// reads the arguments from a count of 0.
int expr_call_args(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* const* targets, int count) {
  lex_next(ctx, src, tok);
  bool paren = tok->code == KW_LPAREN;
  if (paren) lex_next(ctx, src, tok);
  return expr_read_args(ctx, src, tok, paren, 0, targets, count);
}

}  // namespace quib
