// The token cache's table: creation, shared release, insertion and growth.
// Lookups are inline in text/lex_cache.h; the lexer (text/lex.cpp) decides
// what may be stored.
#include <cstdlib>
#include <cstring>

#include "text/lex_cache.h"

namespace quib {

constexpr uint32_t FIRST_SLOTS = 64;

bool lexc_enabled() {
  // A process constant, read once: the switch exists for the differential
  // tests and changes no output, only how often text is lexed.
  static const bool enabled = getenv("QUIB_TEST_NO_TOKEN_CACHE") == nullptr;
  return enabled;
}

static uint32_t log2_of(uint32_t slots) {
  uint32_t bits = 0;
  while ((1u << bits) < slots) ++bits;
  return bits;
}

// A zeroed slot array of `slots` entries, or null.
static LexCacheEntry* new_slots(uint32_t slots) {
  return static_cast<LexCacheEntry*>(calloc(slots, sizeof(LexCacheEntry)));
}

LexCache* lexc_create() {
  if (!lexc_enabled()) return nullptr;
  auto* cache = static_cast<LexCache*>(malloc(sizeof(LexCache)));
  if (!cache) return nullptr;
  cache->slots = new_slots(FIRST_SLOTS);
  if (!cache->slots) {
    free(cache);
    return nullptr;
  }
  cache->mask = FIRST_SLOTS - 1;
  cache->used = 0;
  cache->shift = 32 - log2_of(FIRST_SLOTS);
  cache->references = 1;
  cache->rewind_stored = 0;
  cache->rewind_size = 0;
  cache->quick = nullptr;
  cache->quick_used = 0;
  cache->quick_room = 0;
  cache->condition = 0;
  cache->growths = 0;
  return cache;
}

void lexc_release(LexCache* cache) {
  if (!cache || --cache->references > 0) return;
  free(cache->slots);
  free(cache->quick);
  free(cache);
}

int lexc_add_form(LexCache* cache, const LexQuick& form) {
  if (cache->quick_used == cache->quick_room) {
    if (cache->quick_room >= LEXQ_MAX_FORMS) return -1;
    uint16_t room = cache->quick_room == 0 ? 8 : static_cast<uint16_t>(cache->quick_room * 2);
    auto* grown = static_cast<LexQuick*>(realloc(cache->quick, room * sizeof(LexQuick)));
    if (!grown) return -1;
    cache->quick = grown;
    cache->quick_room = room;
  }
  cache->quick[cache->quick_used] = form;
  return cache->quick_used++;
}

// The slot for `key`: its entry, or the empty slot where it goes.
static LexCacheEntry* slot_for(LexCache* cache, uint32_t key) {
  uint32_t i = (key * 2654435761u) >> cache->shift;
  while (cache->slots[i].key != 0 && cache->slots[i].key != key) i = (i + 1) & cache->mask;
  return &cache->slots[i];
}

// Doubles the table; false (the table unchanged) at the size bound or when
// memory runs out. The entries move, so their links to each other are
// dropped, a name's slot is written again, and the prepared forms, which
// name slots, are forgotten (they are made again from the moved entries).
static bool grow(LexCache* cache) {
  uint32_t slots = cache->mask + 1;
  if (slots >= LEXC_MAX_SLOTS) return false;
  LexCacheEntry* fresh = new_slots(slots * 2);
  if (!fresh) return false;
  LexCacheEntry* old = cache->slots;
  cache->slots = fresh;
  cache->mask = slots * 2 - 1;
  cache->shift = 32 - log2_of(slots * 2);
  for (uint32_t i = 0; i < slots; ++i) {
    if (old[i].key == 0) continue;
    LexCacheEntry* e = slot_for(cache, old[i].key);
    *e = old[i];
    e->next = 0;
    if (e->code == TK_NAME) e->number_plus_one = static_cast<uint16_t>(e - cache->slots + 1);
    if (e->memo_kind == LEXC_MEMO_FORM || e->memo_kind == LEXC_MEMO_NO_FORM) e->memo_kind = LEXC_MEMO_NONE;
  }
  free(old);
  cache->quick_used = 0;
  cache->condition = 0;
  ++cache->growths;
  return true;
}

uint32_t lexc_store(LexCache* cache, uint32_t at, uint32_t begin, int32_t length, uint16_t code,
                    uint16_t number_plus_one) {
  if (!cache) return 0;
  // At most half full, so that every probe ends at an empty slot soon.
  if ((cache->used + 1) * 2 > cache->mask + 1 && !grow(cache)) return 0;
  LexCacheEntry* e = slot_for(cache, at + 1);
  if (e->key == 0) ++cache->used;
  uint32_t slot = static_cast<uint32_t>(e - cache->slots);
  // A name carries its own slot, by which the interpreter finds its memo.
  if (code == TK_NAME) number_plus_one = static_cast<uint16_t>(slot + 1);
  *e = LexCacheEntry{at + 1, begin, length, code, number_plus_one, 0, 0, LEXC_MEMO_NONE, 0, nullptr};
  return slot + 1;
}

}  // namespace quib
