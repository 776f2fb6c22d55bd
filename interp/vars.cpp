// Variables: where declarations are stored and how a name in the script
// reaches a stored value — plain names searched from the innermost frame
// outward (dynamic scoping), frame-qualified names such as root.x or p.a,
// references of by-reference parameters, and subscripts. Used by the
// statements, the expression evaluator and the procedure call.
#include <cstring>

#include "base/run.h"
#include "driver/clock_globals.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

constexpr int NAME_MAX_CHARS = static_cast<int>(SCRATCH_SIZE - 1);

VariableEntry* var_declare(RunContext* ctx, const char* name) {
  ScopeFrame* frame = ctx->scope;
  if (frame->skip != 0 || name == nullptr) return nullptr;
  if (frame->variables == nullptr) {
    frame->variables = sym_create(VARIABLE_PAYLOAD);
    if (frame->variables == nullptr) return nullptr;
  }
  auto* entry = static_cast<VariableEntry*>(sym_find(frame->variables, name));
  if (entry == nullptr) return static_cast<VariableEntry*>(sym_insert(frame->variables, name));
  if (entry->flags & VAR_REFERENCE) {
    // A reference borrows another variable's value: redeclaring the name
    // must neither release that value nor store through the pointer.
    entry->flags = static_cast<int16_t>(entry->flags & ~VAR_REFERENCE);
    val_set_null(&entry->value);
  } else {
    val_free(&entry->value);
  }
  return entry;
}

int16_t var_convert_all(RunContext* ctx, ScriptValue* value, uint16_t type) {
  if (value->type != VT_ARRAY) {
    val_convert(ctx, value, type);
    return val_is_null(value) ? 0 : 1;
  }
  int16_t all = 1;
  for (int64_t i = 0; i < value->indicator; ++i)  // every element, even after a failure
    if (var_convert_all(ctx, &value->payload.elements[i], type) == 0) all = 0;
  return all;
}

// A frame named by the qualifier in name_buf matched: the current token (the
// next part of the chain) goes into name_buf. Returns the frame when the
// chain ends here, or null when another qualifier follows (now in name_buf).
static ScopeFrame* take_matched(RunContext* ctx, ScopeFrame* frame, SourceBuffer* src, Token* tok) {
  lex_token_text(tok, ctx->name_buf, NAME_MAX_CHARS);
  lex_next(ctx, src, tok);
  if (tok->code != KW_DOT) return frame;
  lex_next(ctx, src, tok);
  return tok->code == TK_NAME ? nullptr : frame;
}

static bool frame_is_named(const ScopeFrame* frame, const char* name) {
  const char* a = frame->name ? frame->name : "";
  while (*a != '\0' && *a == *name) {
    ++a;
    ++name;
  }
  return *a == *name;
}

// The first qualifier matches the innermost frame of that name; each later
// one a frame between that match and the current frame, nearest the match
// first. Recursion depth is the length of the frame chain, which the
// nesting limit bounds. Empties name_buf when the first qualifier matches
// nothing.
ScopeFrame* var_find_scope(RunContext* ctx, ScopeFrame* frame, SourceBuffer* src, Token* tok) {
  if (frame_is_named(frame, ctx->name_buf)) return take_matched(ctx, frame, src, tok);
  if (frame->parent == nullptr) {
    ctx->name_buf[0] = '\0';
    return nullptr;
  }
  ScopeFrame* found = var_find_scope(ctx, frame->parent, src, tok);
  if (found != nullptr) return found;
  if (ctx->name_buf[0] != '\0' && frame_is_named(frame, ctx->name_buf))
    return take_matched(ctx, frame, src, tok);
  return nullptr;
}

// var_resolve_scope past the name, at a '.': out of line, so that a plain
// name's resolution stays cheap.
[[gnu::noinline]] static ScopeFrame* resolve_qualified(RunContext* ctx, SourceBuffer* src, Token* tok,
                                                       int16_t* qualified);

ScopeFrame* var_resolve_scope(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* qualified) {
  lex_token_text(tok, ctx->name_buf, NAME_MAX_CHARS);
  lex_next(ctx, src, tok);
  *qualified = 0;
  if (tok->code != KW_DOT) return ctx->scope;
  return resolve_qualified(ctx, src, tok, qualified);
}

static ScopeFrame* resolve_qualified(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* qualified) {
  lex_next(ctx, src, tok);
  if (tok->code != TK_NAME) return ctx->scope;  // "x." is the plain name x
  *qualified = 1;
  ScopeFrame* frame = var_find_scope(ctx, ctx->scope, src, tok);
  if (frame != nullptr) return frame;
  while (tok->code == TK_NAME) {  // pass over the rest of the chain
    lex_next(ctx, src, tok);
    if (tok->code != KW_DOT) break;
    lex_next(ctx, src, tok);
  }
  return nullptr;
}

// Applies one subscript to `value` (may be null: the index is still read).
// Index 0 of a scalar is the scalar itself; elements count from 0. An index
// expression that failed at its first token leaves `value` as it was.
// `name` is the subscripted variable's, for the report: the index
// expression reuses the shared scratch texts for names of its own.
static ScriptValue* apply_subscript(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* value,
                                    const char* name) {
  lex_next(ctx, src, tok);  // past '['
  ScriptValue index;
  val_set_null(&index);
  if (expr_eval(ctx, src, tok, &index) == 1 && value != nullptr) {
    val_convert(ctx, &index, VT_INT);
    if (val_is_null(&index)) {
      run_report(ctx, src, name, MSG_INVALID_SUBSCRIPT);
      value = nullptr;
    } else if (index.payload.integer == 0) {
      if (value->type == VT_ARRAY)  // an empty array has no element 0: null, no report
        value = value->indicator > 0 ? &value->payload.elements[0] : nullptr;
    } else if (index.payload.integer > 0 && value->type == VT_ARRAY &&
               index.payload.integer < value->indicator) {
      value = &value->payload.elements[index.payload.integer];
    } else {
      run_report(ctx, src, name, MSG_INVALID_SUBSCRIPT);
      value = nullptr;
    }
  }  // an index that failed to parse (already reported) selects nothing: the value stays
  val_free(&index);
  if (tok->code == KW_RBRACKET) lex_next(ctx, src, tok);  // a missing ']' is accepted
  return value;
}

static bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

static_assert(NAME_MEMO_SLOTS == SYM_CHANGE_SLOTS, "one memo per change counter");

// The entry of the plain name in name_buf, searched from `frame` (the
// current one) outward; null when no frame has it. A loop's pass, a row or
// a procedure's call looks the same few names up again and again: while the
// change counter of the name's slot stands still, the memo of that slot
// answers without a search. Frames nest strictly, so the frames searched are
// all the frames there are, and one without an entry of the name (pushed or
// popped in between) changes nothing.
static VariableEntry* find_plain(RunContext* ctx, ScopeFrame* frame, ScopeFrame** where = nullptr) {
  const char* name = ctx->name_buf;
  size_t slot = sym_name_slot(name);
  NameMemo* memo = &ctx->name_memo[slot];
  if (memo->name != nullptr && memo->changes == sym_changes[slot] && same_text(memo->name, name)) {
    if (where != nullptr) *where = memo->frame;
    return static_cast<VariableEntry*>(memo->entry);
  }
  for (ScopeFrame* f = frame; f != nullptr; f = f->parent) {
    if (f->variables == nullptr) continue;
    if (auto* entry = static_cast<VariableEntry*>(sym_find(f->variables, name))) {
      *memo = NameMemo{sym_changes[slot], sym_name_of(f->variables, entry), entry, f};
      if (where != nullptr) *where = f;
      return entry;
    }
  }
  return nullptr;
}

// The subscripts after a variable's name, applied in turn. Out of line: its
// copy of the name makes a large stack frame that a plain name need not pay.
[[gnu::noinline]] static ScriptValue* apply_subscripts(RunContext* ctx, SourceBuffer* src, Token* tok,
                                                       ScriptValue* value) {
  // The index expressions reuse name_buf for names of their own: the
  // variable's name is kept here for the reports and given back after.
  char name[SCRATCH_SIZE];
  text_copy(name, SCRATCH_SIZE, ctx->name_buf, strlen(ctx->name_buf));
  while (tok->code == KW_LBRACKET) value = apply_subscript(ctx, src, tok, value, name);
  // Callers read the name from name_buf, as after a plain name.
  text_copy(ctx->name_buf, SCRATCH_SIZE, name, strlen(name));
  return value;
}

// find_plain for a name token of a replay, whose cache entry keeps a memo
// of its own (interp/lookup.h): by the change counter of the name's slot,
// or, for a procedure's parameter read where the body frame has no
// variables, by the parameters' table, which the procedure keeps for its
// next call. `memo` may be null.
[[gnu::always_inline]] static inline VariableEntry* find_plain_memo(RunContext* ctx, ScopeFrame* frame,
                                                                    LexCacheEntry* memo) {
  if (memo != nullptr) {
    if (VariableEntry* entry = var_memo_entry(ctx, memo)) return entry;
  }
  ScopeFrame* where = nullptr;
  VariableEntry* entry = find_plain(ctx, frame, &where);
  if (memo != nullptr && entry != nullptr) {
    if (where != nullptr && where->kind == KW_CALL && where == frame->parent && frame->variables == nullptr) {
      memo->memo_kind = LEXC_MEMO_FRAME;
      memo->memo_changes = where->variables->serial;
    } else {
      size_t slot = sym_name_slot(ctx->name_buf);
      memo->memo_counter = static_cast<uint16_t>(slot);
      memo->memo_kind = LEXC_MEMO_VARIABLE;
      memo->memo_changes = sym_changes[slot];
    }
    memo->memo_entry = entry;
  }
  return entry;
}

// The entry of a name whose next token is the '.' now current: a qualified
// name's (in the frame the qualifiers name), or, for "x." without a name
// after the dot, the plain name's. Out of line: plain names are the rule.
[[gnu::noinline]] static VariableEntry* find_after_dot(RunContext* ctx, SourceBuffer* src, Token* tok) {
  int16_t qualified = 0;
  ScopeFrame* frame = resolve_qualified(ctx, src, tok, &qualified);
  if (!qualified) return find_plain(ctx, frame);
  if (frame == nullptr || frame->variables == nullptr) return nullptr;
  return static_cast<VariableEntry*>(sym_find(frame->variables, ctx->name_buf));  // the named frame only
}

// var_lookup's work, inline in both entry points. The name goes to
// name_buf (callers and reports read it there); a replayed plain name asks
// its token's memo first.
[[gnu::always_inline]] static inline ScriptValue* lookup(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* flags) {
  LexCacheEntry* memo = lexc_name_entry(src, tok);
  const LexCacheEntry* slots = memo != nullptr ? src->tokens->slots : nullptr;
  lex_token_text(tok, ctx->name_buf, NAME_MAX_CHARS);
  lex_step(ctx, src, tok);
  VariableEntry* entry;
  if (__builtin_expect(tok->code == KW_DOT, 0)) {
    entry = find_after_dot(ctx, src, tok);
  } else {
    // Reading past the name may have grown the cache, moving its entries.
    if (memo != nullptr && src->tokens->slots != slots) memo = nullptr;
    entry = find_plain_memo(ctx, ctx->scope, memo);
  }
  ScriptValue* value = nullptr;
  if (entry != nullptr) {
    clock_global_settle(&entry->value);  // a date or time global's first use
    value = (entry->flags & VAR_REFERENCE) ? entry->value.payload.elements : &entry->value;
    *flags = entry->flags;
  } else {
    run_report(ctx, src, ctx->name_buf, MSG_UNDEFINED_NAME);
  }
  if (__builtin_expect(tok->code == KW_LBRACKET, 0)) value = apply_subscripts(ctx, src, tok, value);
  return value;
}

ScriptValue* var_lookup(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t* flags) {
  if (tok->code != TK_NAME) return nullptr;
  int16_t ignored = 0;
  return lookup(ctx, src, tok, flags != nullptr ? flags : &ignored);
}

ScriptValue* var_lookup_writable(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t check) {
  if (tok->code != TK_NAME) return nullptr;
  int16_t flags = 0;
  ScriptValue* value = lookup(ctx, src, tok, &flags);
  if (value != nullptr && check != 0 && (flags & VAR_READONLY)) {
    run_report(ctx, src, ctx->name_buf, MSG_READONLY);
    return nullptr;
  }
  return value;
}

}  // namespace quib
