// Prepared forms of replayed statements: see quick.h. Each form repeats the
// general path's steps for its one shape (expr_list_operand, expr_primary,
// expr_combine_ints, stmt_set, eval_condition) on the values the names'
// memos find, and declines whenever a step would go elsewhere: a memo that
// does not hold, a read-only target, a value that is not an integer, a
// target of another type, a skipping frame, a stopping run.
#include "interp/quick.h"

#include <cstdint>

#include "base/mem.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

namespace {

bool is_arithmetic(uint16_t op) { return op == OP_ADD || op == OP_SUB || op == OP_MUL; }

bool is_comparison(uint16_t op) {
  return op == OP_EQ || op == OP_LT || op == OP_GT || op == OP_NE || op == OP_LE || op == OP_GE;
}

// An integer literal's value record, as the evaluator makes it into a
// record set null first.
void literal_value(ScriptValue* v, uint16_t value) {
  val_set_null(v);
  v->type = VT_INT;
  v->indicator = 0;
  v->payload.integer = value;
}

// An operand that must be an integer that is not null: its value in *out.
// A name's value is taken as it is stored (an array declines: the general
// path reduces or dereferences it). False when the operand does not fit.
[[gnu::always_inline]] inline bool int_operand(const RunContext* ctx, LexCacheEntry* slots, uint16_t operand,
                                              bool literal, int32_t* out) {
  if (literal) {
    *out = operand;
    return true;
  }
  int16_t flags = 0;
  const ScriptValue* v = quick_named(ctx, slots, operand, &flags);
  if (v == nullptr || v->type != VT_INT || val_is_null(v)) return false;
  *out = v->payload.integer;
  return true;
}

// The entry of the token after `e` in the text, with only blanks between
// on the same line; null when none is cached.
const LexCacheEntry* after(const LexCache* cache, const LexCacheEntry* e) {
  return e != nullptr ? lexc_find(cache, e->begin + e->length) : nullptr;
}

uint16_t slot_of(const LexCache* cache, const LexCacheEntry* e) {
  return static_cast<uint16_t>(e - cache->slots + 1);
}

// An operand token: a name, or an integer literal whose value the cache
// keeps. Writes the form's operand and sets `literal_bit` for a literal.
bool take_operand(const LexCache* cache, const LexCacheEntry* e, uint16_t literal_bit, uint16_t* operand,
                  uint16_t* literals) {
  if (e == nullptr) return false;
  if (e->code == TK_NAME) {
    *operand = slot_of(cache, e);
    return true;
  }
  if (e->code == TK_INTEGER && e->number_plus_one != 0) {
    *operand = static_cast<uint16_t>(e->number_plus_one - 1);
    *literals |= literal_bit;
    return true;
  }
  return false;
}

// Stores the form `q` for the keyword's entry, or marks the entry as
// fitting none.
void keep_form(LexCache* cache, QuickStart start, bool fits, const LexQuick& q) {
  const int index = fits ? lexc_add_form(cache, q) : -1;
  if (index < 0) {
    start.entry->memo_kind = LEXC_MEMO_NO_FORM;
    return;
  }
  start.entry->memo_kind = LEXC_MEMO_FORM;
  start.entry->memo_counter = static_cast<uint16_t>(index);
}

}  // namespace

bool quick_set(RunContext* ctx, SourceBuffer* src, Token* tok) {
  const LexQuick* form = quick_form_at(ctx, src, tok, KW_SET);
  if (form == nullptr || ctx->scope->skip != 0) return false;  // a skipping frame stores nothing
  const LexQuick& q = *form;
  LexCacheEntry* slots = src->tokens->slots;
  int16_t flags = 0;
  ScriptValue* target = quick_named(ctx, slots, q.target, &flags);
  if (target == nullptr || (flags & VAR_READONLY)) return false;  // the general path reports it
  ScriptValue value;
  if (q.literals & LEXQ_LEFT_LITERAL) {
    literal_value(&value, q.left);
  } else {
    const ScriptValue* left = quick_named(ctx, slots, q.left, &flags);
    if (left == nullptr) return false;
    value = *left;  // a list operand is the stored value as it is
  }
  if (q.op == 0) {
    // stmt_set's own copy: a number into a variable of its type.
    if ((value.type != VT_INT && value.type != VT_FLOAT) || target->type != value.type) return false;
    *target = value;
    quick_take_close(src, slots, q.close, tok);
    return true;
  }
  int32_t right = 0;
  if (value.type != VT_INT || val_is_null(&value) || target->type != VT_INT ||
      !int_operand(ctx, slots, q.right, (q.literals & LEXQ_RIGHT_LITERAL) != 0, &right))
    return false;
  // The evaluator's integer arithmetic: 32 bits, wrapping.
  const uint32_t a = static_cast<uint32_t>(value.payload.integer), b = static_cast<uint32_t>(right);
  value.payload.integer = static_cast<int32_t>(q.op == OP_ADD ? a + b : q.op == OP_SUB ? a - b : a * b);
  value.indicator = 0;
  value.flags = 0;  // no operator yields escaped text
  *target = value;
  quick_take_close(src, slots, q.close, tok);
  return true;
}

QuickStart quick_start(SourceBuffer* src, const Token* tok, uint16_t code) {
  LexCacheEntry* e = quick_keyword_entry(src, tok, code, LEXC_MEMO_NONE);
  return e != nullptr ? QuickStart{e, src->tokens->growths} : QuickStart{nullptr, 0};
}

// The cache a statement's form is prepared in, when its start is still
// where quick_start found it (no growth since); else null.
static LexCache* learning_cache(SourceBuffer* src, QuickStart start) {
  LexCache* cache = src->tokens;
  return start.entry != nullptr && cache != nullptr && cache->growths == start.growths ? cache : nullptr;
}

void quick_learn_set(SourceBuffer* src, QuickStart start) {
  LexCache* cache = learning_cache(src, start);
  if (cache == nullptr) return;
  LexQuick q{};
  q.first = slot_of(cache, start.entry);
  const LexCacheEntry* name = after(cache, start.entry);
  const LexCacheEntry* assign = after(cache, name);
  const LexCacheEntry* left = after(cache, assign);
  const LexCacheEntry* next = after(cache, left);
  bool fits = name != nullptr && name->code == TK_NAME && assign != nullptr && assign->code == OP_EQ &&
              take_operand(cache, left, LEXQ_LEFT_LITERAL, &q.left, &q.literals) && next != nullptr;
  if (fits && is_arithmetic(next->code)) {
    q.op = next->code;
    const LexCacheEntry* right = after(cache, next);
    next = after(cache, right);
    fits = take_operand(cache, right, LEXQ_RIGHT_LITERAL, &q.right, &q.literals) && next != nullptr;
  }
  fits = fits && next->code == KW_RBRACE;
  if (fits) {
    q.target = slot_of(cache, name);
    q.close = slot_of(cache, next);
  }
  keep_form(cache, start, fits, q);
}

void quick_learn_call(SourceBuffer* src, QuickStart start) {
  LexCache* cache = learning_cache(src, start);
  if (cache == nullptr) return;
  LexQuick q{};
  q.first = slot_of(cache, start.entry);
  const LexCacheEntry* name = after(cache, start.entry);
  const LexCacheEntry* open = after(cache, name);
  const LexCacheEntry* argument = after(cache, open);
  const LexCacheEntry* shut = after(cache, argument);
  const LexCacheEntry* close = after(cache, shut);
  const bool fits = name != nullptr && name->code == TK_NAME && open != nullptr && open->code == KW_LPAREN &&
                    argument != nullptr && argument->code == TK_NAME && shut != nullptr &&
                    shut->code == KW_RPAREN && close != nullptr && close->code == KW_RBRACE;
  if (fits) {
    q.target = slot_of(cache, name);
    q.left = slot_of(cache, argument);
    q.close = slot_of(cache, close);
  }
  keep_form(cache, start, fits, q);
}

bool quick_condition(RunContext* ctx, SourceBuffer* src, Token* tok, bool* truth) {
  const LexCache* cache = src->tokens;
  if (cache == nullptr || cache->condition == 0 || cache->condition == LEXQ_NO_CONDITION) return false;
  const LexQuick& q = cache->quick[cache->condition - 1];
  LexCacheEntry* slots = cache->slots;
  if (src->token_last != q.first || lexc_text(src) + slots[q.first - 1].begin != tok->begin ||
      ctx->stop_status != 0 || mem_exhausted())
    return false;
  int32_t a = 0, b = 0;
  if (!int_operand(ctx, slots, q.left, (q.literals & LEXQ_LEFT_LITERAL) != 0, &a) ||
      !int_operand(ctx, slots, q.right, (q.literals & LEXQ_RIGHT_LITERAL) != 0, &b))
    return false;
  switch (q.op) {
    case OP_EQ: *truth = a == b; break;
    case OP_LT: *truth = a < b; break;
    case OP_GT: *truth = a > b; break;
    case OP_NE: *truth = a != b; break;
    case OP_LE: *truth = a <= b; break;
    default: *truth = a >= b; break;  // OP_GE
  }
  quick_take_close(src, slots, q.close, tok);
  return true;
}

void quick_learn_condition(SourceBuffer* src, uint32_t first, uint32_t growths) {
  LexCache* cache = src->tokens;
  if (cache == nullptr || cache->condition != 0 || cache->growths != growths) return;
  cache->condition = LEXQ_NO_CONDITION;
  const uint32_t at = first - 1u;
  if (at > cache->mask) return;
  LexQuick q{};
  q.first = static_cast<uint16_t>(first);
  const LexCacheEntry* left = &cache->slots[at];
  const LexCacheEntry* op = after(cache, left);
  const LexCacheEntry* right = after(cache, op);
  const LexCacheEntry* close = after(cache, right);
  if (!take_operand(cache, left, LEXQ_LEFT_LITERAL, &q.left, &q.literals) || op == nullptr ||
      !is_comparison(op->code) || !take_operand(cache, right, LEXQ_RIGHT_LITERAL, &q.right, &q.literals) ||
      close == nullptr || close->code != KW_RBRACE)
    return;
  q.op = op->code;
  q.close = slot_of(cache, close);
  int index = lexc_add_form(cache, q);
  if (index >= 0) cache->condition = static_cast<uint16_t>(index + 1);
}

}  // namespace quib
