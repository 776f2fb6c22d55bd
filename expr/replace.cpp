// The replace built-in: replace(x, from, to). On a scalar it substitutes
// single characters (x is split into one-character texts, each equal to
// from becomes the text of to, and the pieces are joined again); on an array
// it replaces whole text elements equal to from. In list mode (the value of
// `set` or a declaration) an array result stays an array; elsewhere it is
// joined to one text.
#include <cstring>

#include "expr/expr.h"
#include "expr/internal.h"
#include "text/lex.h"
#include "text/source.h"
#include "values/value.h"

namespace quib {

// Entered on `replace`. The first argument is a list operand, so a braced
// list or a whole array variable may be given; from and to are expressions
// after commas. A null first argument gives the empty text. A null or
// missing from has no text to compare with and replaces nothing.
void expr_replace(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* result, int16_t list_mode) {
  lex_next(ctx, src, tok);
  bool paren = tok->code == KW_LPAREN;
  // The list operand reader advances before it reads: over the `(`, or, by
  // stepping back onto it, to the token that is already current.
  if (!paren && tok->code != TK_END) src->cursor = const_cast<char*>(tok->begin);
  expr_list_operand(ctx, src, tok, result, true);

  ScriptValue from, to;
  ScriptValue* targets[] = {&from, &to};
  expr_read_args(ctx, src, tok, paren, 1, targets, 2);

  bool keep = list_mode == 1 && result->type == VT_ARRAY;
  val_split_chars(ctx, result);
  val_to_text(ctx, &from);
  const char* from_text =
      (!val_is_null(&from) && val_is_text_type(from.type)) ? from.payload.text : nullptr;

  if (from_text && result->type == VT_ARRAY && result->payload.elements) {
    for (int64_t i = 0; i < result->indicator; ++i) {
      ScriptValue* element = &result->payload.elements[i];
      const ScriptValue* e = val_deref(element);
      if (!e || val_is_null(e) || !val_is_text_type(e->type) || !e->payload.text) continue;
      if (std::strcmp(e->payload.text, from_text) == 0) val_assign(ctx, element, &to);
    }
  }
  if (!keep) val_join(ctx, result);
  val_free(&from);
  val_free(&to);
}

}  // namespace quib
