// The token cache of a replayed recording: the tokens the full lexer found
// there before, keyed by the cursor's offset in the recording's text, so a
// loop's later passes, a procedure's later calls and a query's later rows
// take each token (keyword code resolved, length and end known) from a table
// instead of reading its characters again.
//
// Only a memory buffer that is read again (src_rewind, src_clone) gets one,
// and only tokens found on the cursor's own line with nothing but blanks
// before them are stored: for those the lexer's one effect is the token and
// the new cursor, both fixed by the stored text, which no one edits once a
// recording is replayed. Anything else (a line change, a comment, which the
// recorder chain must see) is lexed as before. A procedure's body shares its
// cache with the copies each call replays (counted references).
//
// The cache is a speed device only: with QUIB_TEST_NO_TOKEN_CACHE set in the
// process environment (read once per process; a request's headers arrive
// there only as HTTP_ variables, its form variables not at all) no cache is
// made, so tests can compare both ways byte for byte.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/run.h"
#include "text/lex.h"
#include "text/source.h"

namespace quib {

// What a name token's memo holds (LexCacheEntry::memo_kind).
constexpr uint16_t LEXC_MEMO_NONE = 0;
constexpr uint16_t LEXC_MEMO_VARIABLE = 1;   // a VariableEntry, found as a plain name
constexpr uint16_t LEXC_MEMO_PROCEDURE = 2;  // a ProcEntry, found by an unqualified call
// A VariableEntry found as a plain name in the table of the frame next to
// an innermost frame without variables; memo_changes holds that table's
// serial (text/symbols.h) in place of a change counter: right whenever the
// innermost frame again has no variables and its parent that same table.
constexpr uint16_t LEXC_MEMO_FRAME = 3;
// A `set` keyword's entry whose statement has a prepared form (LexQuick):
// memo_counter is the form's index in LexCache::quick.
constexpr uint16_t LEXC_MEMO_FORM = 4;
// A `set` keyword's entry whose statement was looked at and fits no form.
constexpr uint16_t LEXC_MEMO_NO_FORM = 5;

struct LexCacheEntry {
  uint32_t key;     // cursor offset + 1; 0: an empty slot
  uint32_t begin;   // offset of the token's first character; the cursor after it is begin + length
  int32_t length;   // the token's length
  uint16_t code;    // the full lexer's code
  uint16_t number_plus_one;  // Token::number_plus_one of the token
  // The slot + 1 of the entry read after this one the last time (0: none
  // yet): the next read tries it before the hash probe, and takes it when
  // its key is the cursor's. A hint only; growth clears every one.
  uint32_t next;
  // A name's memo for the interpreter: where the name resolved last, and
  // the change counter (text/symbols.h) of its slot `memo_counter` then.
  // Right while that counter stands still; zero until one is stored.
  uint16_t memo_counter;
  uint16_t memo_kind;      // LEXC_MEMO_*
  uint64_t memo_changes;
  void* memo_entry;
};
static_assert(sizeof(LexCacheEntry) == 40);

// A replayed statement or condition of one fixed simple shape, prepared from
// its cached tokens once (interp/quick.cpp): `set N = A`, `set N = A op B`
// with op one of * + -, and a condition `A op B` with op a comparison,
// where A and B are plain names or integer literals below 65535 and a `}`
// closes the directive right after. Names are cache slots, whose memos say
// where they resolve; the entries stay where they are until the table
// grows, which drops every form.
struct LexQuick {
  uint16_t first;     // slot + 1 of the form's first token: `set`, or the condition's left operand
  uint16_t target;    // `set`: slot + 1 of the assigned name
  uint16_t left;      // slot + 1 of a name, or a literal's value (LEXQ_LEFT_LITERAL)
  uint16_t right;     // the same for the right operand (LEXQ_RIGHT_LITERAL)
  uint16_t op;        // the operator's code; 0: none (`set N = A` only)
  uint16_t close;     // slot + 1 of the `}` after the form
  uint16_t literals;  // LEXQ_*_LITERAL bits
  uint16_t unused;
};
static_assert(sizeof(LexQuick) == 16);
constexpr uint16_t LEXQ_LEFT_LITERAL = 1;
constexpr uint16_t LEXQ_RIGHT_LITERAL = 2;
// The forms a cache may hold.
constexpr uint16_t LEXQ_MAX_FORMS = 4096;
// LexCache::condition when the recording's condition fits no form.
constexpr uint16_t LEXQ_NO_CONDITION = 0xffff;

struct LexCache {
  LexCacheEntry* slots;  // open addressing; `mask` + 1 slots, a power of two
  uint32_t mask;
  uint32_t used;
  uint32_t shift;        // 32 - log2(slots), for the multiplicative hash
  uint32_t references;   // buffers sharing the cache
  // The first line's position (SourceBuffer::size there) of the text of
  // `rewind_stored` bytes, kept by src_rewind; rewind_stored 0: none yet.
  uint32_t rewind_stored;
  uint32_t rewind_size;
  LexQuick* quick;       // the prepared forms, `quick_used` of `quick_room`; null until the first
  uint16_t quick_used;
  uint16_t quick_room;
  // A loop recording's condition (its first tokens): the form's index + 1,
  // 0 when not looked at yet, LEXQ_NO_CONDITION when it fits none.
  uint16_t condition;
  uint32_t growths;      // how often the table grew (its entries moved)
};

// The slots a cache may grow to; a longer recording keeps its later tokens
// uncached rather than taking more memory.
constexpr uint32_t LEXC_MAX_SLOTS = 1u << 15;
// A slot + 1 fits the 16 bits a name token carries it in (Token::entry_plus_one).
static_assert(LEXC_MAX_SLOTS <= 65535u);

// False when QUIB_TEST_NO_TOKEN_CACHE is set (tests only).
bool lexc_enabled();
// A new empty cache with one reference; null when switched off or when
// memory runs out (the buffer is then simply read as before).
[[nodiscard]] LexCache* lexc_create();
// Drops one reference; the last one frees the cache.
void lexc_release(LexCache* cache);
// Stores a token found at cursor offset `at`. Silently does nothing when the
// table is full and cannot grow.
// Returns the slot + 1 of the entry, or 0 when nothing was stored.
uint32_t lexc_store(LexCache* cache, uint32_t at, uint32_t begin, int32_t length, uint16_t code,
                    uint16_t number_plus_one);

// Adds a prepared form; its index, or -1 when the cache holds its most or
// memory runs out.
int lexc_add_form(LexCache* cache, const LexQuick& form);

// The entry stored for cursor offset `at`, or null.
inline const LexCacheEntry* lexc_find(const LexCache* cache, uint32_t at) {
  uint32_t key = at + 1;
  for (uint32_t i = (key * 2654435761u) >> cache->shift;; i = (i + 1) & cache->mask) {
    const LexCacheEntry* e = &cache->slots[i];
    if (e->key == key) return e;
    if (e->key == 0) return nullptr;
  }
}

// The text of a buffer with a cache: only memory buffers have one, and
// their text always follows the header (src_text without its test).
inline char* lexc_text(SourceBuffer* src) {
  assert(!src_is_file(src) && src->long_line == nullptr && "only memory buffers have a cache");
  return reinterpret_cast<char*>(src + 1);
}

// The cache entry of the name token `tok` read from `src`, for its memo;
// or null. The token names it (Token::number_plus_one holds its slot + 1
// for a cached name), and it must still hold a name that starts where the
// token does.
inline LexCacheEntry* lexc_name_entry(SourceBuffer* src, const Token* tok) {
  LexCache* cache = src->tokens;
  uint32_t slot = tok->number_plus_one - 1u;  // 0 (none) wraps past any mask
  if (!cache || slot > cache->mask) return nullptr;
  LexCacheEntry* e = &cache->slots[slot];
  if (e->code != TK_NAME || lexc_text(src) + e->begin != tok->begin) return nullptr;
  return e;
}

// The memo of `e` when it holds an entry of `kind` that is still right.
inline void* lexc_memo(const LexCacheEntry* e, uint16_t kind, const uint64_t* counters) {
  return e->memo_kind == kind && e->memo_changes == counters[e->memo_counter] ? e->memo_entry : nullptr;
}

// The token of the entry the buffer expects next (SourceBuffer::token_next)
// when the cursor is where that entry's key says: filled in, the cursor
// moved past it, true. False, with nothing changed, otherwise.
inline bool lexc_take_hinted(SourceBuffer* src, Token* tok) {
  const LexCache* cache = src->tokens;
  uint32_t hint = src->token_next - 1u;  // 0 (none) wraps past any mask
  if (!cache || hint > cache->mask) return false;
  const LexCacheEntry* e = &cache->slots[hint];
  char* text = lexc_text(src);
  // A cursor outside the text gives an offset past every key (the cursor
  // is never the byte before the text, whose offset + 1 would be 0).
  uintptr_t offset = reinterpret_cast<uintptr_t>(src->cursor) - reinterpret_cast<uintptr_t>(text);
  if (offset + 1 != e->key) return false;
  tok->begin = text + e->begin;
  // length, code and number_plus_one lie alike in both records: one move.
  static_assert(offsetof(Token, number_plus_one) - offsetof(Token, length) == 6 &&
                offsetof(LexCacheEntry, number_plus_one) - offsetof(LexCacheEntry, length) == 6 &&
                offsetof(Token, code) - offsetof(Token, length) == 4 &&
                offsetof(LexCacheEntry, code) - offsetof(LexCacheEntry, length) == 4);
  memcpy(&tok->length, &e->length, 8);
  src->cursor = text + e->begin + e->length;
  src->token_last = hint + 1;
  src->token_next = e->next;
  return true;
}

// lex_next, with a replay's most frequent case inline for the hot callers.
inline int16_t lex_step(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (__builtin_expect(ctx->stop_status == 0 && !mem_exhausted(), 1) && lexc_take_hinted(src, tok)) return 1;
  return lex_next(ctx, src, tok);
}

// A rewind of a buffer whose cache knows where its first line is: the same
// text as at the last rewind (nothing stored since). False when the cache
// does not know; src_rewind then finds the line.
inline bool lexc_rewind_known(SourceBuffer* b) {
  const LexCache* cache = b->tokens;
  if (cache == nullptr || cache->rewind_stored == 0 || cache->rewind_stored != b->stored) return false;
  char* text = src_text(b);
  b->cursor = text;
  b->record_from = text;
  b->size = cache->rewind_size;
  return true;
}

// src_rewind with its usual case inline.
inline void lexc_rewind(SourceBuffer* b) {
  if (!lexc_rewind_known(b)) src_rewind(b);
}

}  // namespace quib
