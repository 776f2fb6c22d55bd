// The inline fast path of a variable's lookup, for the evaluator's and the
// statements' hottest places: a replayed plain name whose token's memo
// (text/lex_cache.h) still holds. Everything else takes var_lookup_writable.
#pragma once
#include <cassert>
#include <cstdint>

#include "interp/interp.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

// var_lookup_writable for a name that the caller saw no '.', '[', comment
// or line end follow on its line (var_name_is_plain). A replayed name whose
// memo holds, and that a report does not need, answers without a copy of
// its text: name_buf is left as it was (nothing reads it after a name that
// needed no report).
// `flags` (may be null) receives the entry's flags, as var_lookup gives
// them; with flags, check must be 0 (var_lookup checks nothing).
inline ScriptValue* var_lookup_plain(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t check,
                                     int16_t* flags = nullptr) {
  if (LexCacheEntry* memo = tok->code == TK_NAME ? lexc_name_entry(src, tok) : nullptr) {
    auto* entry = static_cast<VariableEntry*>(lexc_memo(memo, LEXC_MEMO_VARIABLE, sym_changes));
    if (entry != nullptr && !(check != 0 && (entry->flags & VAR_READONLY))) {
      lex_step(ctx, src, tok);  // no '.' and no '[' follows: the caller looked
      if (flags != nullptr) *flags = entry->flags;
      return (entry->flags & VAR_REFERENCE) ? entry->value.payload.elements : &entry->value;
    }
  }
  assert(flags == nullptr || check == 0);
  if (flags != nullptr) return var_lookup(ctx, src, tok, flags);
  return var_lookup_writable(ctx, src, tok, check);
}

}  // namespace quib
