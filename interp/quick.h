// Prepared forms of replayed statements (text/lex_cache.h, LexQuick): a
// `set` of one integer operation, a loop's integer comparison and a call
// with one variable for its argument, run from the tokens' cache entries
// without reading the tokens one by one. Each runs only when it gives
// exactly what the general path would, page, values and reports alike, and
// otherwise leaves everything as it was for the general path; that path
// then prepares the form for the next time.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "base/run.h"
#include "interp/lookup.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

// The cache entry of the keyword `code` just read from a replay's cache
// and current as `tok`, when its memo is of `kind`; else null.
inline LexCacheEntry* quick_keyword_entry(const SourceBuffer* src, const Token* tok, uint16_t code,
                                          uint16_t kind) {
  const LexCache* cache = src->tokens;
  const uint32_t at = src->token_last - 1u;  // 0 (none) wraps past any mask
  if (cache == nullptr || at > cache->mask) return nullptr;
  LexCacheEntry* e = &cache->slots[at];
  if (e->memo_kind != kind || e->code != code || reinterpret_cast<const char*>(src + 1) + e->begin != tok->begin)
    return nullptr;
  return e;
}

// The form of the statement whose keyword (`code`: KW_SET or KW_CALL) is
// current, read from a replay's cache, when the run reads on; else null.
inline const LexQuick* quick_form_at(const RunContext* ctx, const SourceBuffer* src, const Token* tok,
                                     uint16_t code) {
  const LexCacheEntry* e = quick_keyword_entry(src, tok, code, LEXC_MEMO_FORM);
  if (e == nullptr || ctx->stop_status != 0 || mem_exhausted()) return nullptr;  // what every token read asks
  return &src->tokens->quick[e->memo_counter];
}

// The value a form's plain name finds through its memo, as var_lookup_plain
// gives it (a reference's target), with the entry's flags; null when the
// memo does not hold.
[[gnu::always_inline]] inline ScriptValue* quick_named(const RunContext* ctx, LexCacheEntry* slots,
                                                       uint16_t slot_plus_one, int16_t* flags) {
  VariableEntry* entry = var_memo_entry(ctx, &slots[slot_plus_one - 1]);
  if (entry == nullptr) return nullptr;
  *flags = entry->flags;
  return (entry->flags & VAR_REFERENCE) ? entry->value.payload.elements : &entry->value;
}

// Makes the form's closing `}` current, the cursor past it, as reading it
// from the cache would.
inline void quick_take_close(SourceBuffer* src, const LexCacheEntry* slots, uint16_t close, Token* tok) {
  const LexCacheEntry* c = &slots[close - 1];
  char* text = lexc_text(src);
  tok->begin = text + c->begin;
  tok->length = c->length;
  tok->code = c->code;
  tok->number_plus_one = c->number_plus_one;
  src->cursor = text + c->begin + c->length;
  src->token_last = close;
  src->token_next = c->next;
}

// `set` current: runs the statement from its form and leaves the
// directive's `}` current. False, nothing changed, when there is no form
// or it does not apply now.
bool quick_set(RunContext* ctx, SourceBuffer* src, Token* tok);

// Where a statement starts, so that its form can be prepared once the
// general path has read it.
struct QuickStart {
  LexCacheEntry* entry;  // the keyword's entry; null: nothing to prepare
  uint32_t growths;      // LexCache::growths then: a growth moves the entry
};
// The keyword (`code`) current: its entry when it has not been looked at yet.
QuickStart quick_start(SourceBuffer* src, const Token* tok, uint16_t code);
void quick_learn_set(SourceBuffer* src, QuickStart start);
// `call NAME ( VARIABLE ) }`: the form's target is the procedure's name,
// its left operand the variable.
void quick_learn_call(SourceBuffer* src, QuickStart start);
// `call` current: the call from its form (proc.cpp), with the directive's
// `}` current. False, nothing changed, when there is no form or it does
// not apply now.
bool quick_call(RunContext* ctx, SourceBuffer* src, Token* tok);

// The first token of a loop recording's condition current: the truth of
// the condition from its form, with the token after it current, as
// eval_condition leaves them. False, nothing changed, when there is no
// form or it does not apply now.
bool quick_condition(RunContext* ctx, SourceBuffer* src, Token* tok, bool* truth);
// After eval_condition read the condition that starts at the slot + 1
// `first` (SourceBuffer::token_last after its first token, with the cache's
// growths `growths` then): prepares its form.
void quick_learn_condition(SourceBuffer* src, uint32_t first, uint32_t growths);

}  // namespace quib
