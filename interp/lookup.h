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

// The entry a replayed plain name's memo holds while it is right, or null.
// A memo by change counter holds while no frame gained or lost an entry of
// a name of its slot; a memo by table (a procedure's parameter, whose table
// joins and leaves the frames at every call, so its counter never stands
// still across calls) holds while the innermost frame has no variables and
// its parent holds the table the name was found in: the name then resolves
// there, whatever lies further out.
inline VariableEntry* var_memo_entry(const RunContext* ctx, const LexCacheEntry* memo) {
  if (auto* entry = static_cast<VariableEntry*>(lexc_memo(memo, LEXC_MEMO_VARIABLE, sym_changes))) return entry;
  if (memo->memo_kind != LEXC_MEMO_FRAME) return nullptr;
  const ScopeFrame* inner = ctx->scope;
  const ScopeFrame* next = inner->parent;
  if (inner->variables != nullptr || next == nullptr || next->variables == nullptr ||
      next->variables->serial != memo->memo_changes)
    return nullptr;
  return static_cast<VariableEntry*>(memo->memo_entry);
}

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
    VariableEntry* entry = var_memo_entry(ctx, memo);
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
