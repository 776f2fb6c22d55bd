// The allocator seam (see base/mem.h): the --wrap definitions of malloc,
// calloc, realloc and free for everything linked with quib_core. Sizes are
// counted with malloc_usable_size, so a block freed here that some library
// allocated unseen only gives the run more room, never less. The fast path
// is two loads and a comparison besides the size lookups.
//
// A process's first small blocks (the request's names and values, the
// globals, the first symbols, the script's buffers: a few dozen, most freed
// late or never) come from one static stretch, cut in order and never
// reused: a few instructions each instead of the C library's search of its
// bins, and nothing to give back at the exit. They count against the limit
// like any block (their rounded size, given back when freed). Once the
// stretch is used up, every block comes from the C library.
#include <malloc.h>

#include <cstring>

#include "base/layout.h"
#include "base/mem.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUIB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUIB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUIB_POISON(p, n) ((void)(p), (void)(n))
#define QUIB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
void __wrap_free(void* block);
}

namespace quib {

MemState mem_state = {NO_LIMIT_ROOM, 0, 0, false, false, nullptr};

size_t mem_in_use() {
  int64_t base = mem_state.limit > 0 ? mem_state.limit : NO_LIMIT_ROOM;
  return base > mem_state.room ? static_cast<size_t>(base - mem_state.room) : 0;
}

void mem_set_limit(size_t limit) {
  auto in_use = static_cast<int64_t>(mem_in_use());
  mem_state.limit = limit > 0 ? static_cast<int64_t>(limit < static_cast<size_t>(NO_LIMIT_ROOM) ? limit : NO_LIMIT_ROOM) : 0;
  mem_state.room = (mem_state.limit > 0 ? mem_state.limit : NO_LIMIT_ROOM) - in_use;
}

void mem_reset(size_t limit) {
  mem_set_limit(limit);
  mem_state.calls = 0;
  mem_state.exhausted = false;
  mem_state.limit_reached = false;
}

// The slow path of an allocating call that adds up to `growth` bytes: the
// test seam is set or the growth passes the room. Whether it may go ahead.
static bool admit(size_t size, size_t growth) {
  if (mem_state.fail && mem_state.fail(mem_state.calls++, size)) {
    mem_state.exhausted = true;
    return false;
  }
  if (growth > static_cast<size_t>(mem_state.room > 0 ? mem_state.room : 0)) {
    mem_state.exhausted = true;
    mem_state.limit_reached = mem_state.limit > 0;
    return false;
  }
  return true;
}

// The fast test: true when admit need not be asked.
static inline bool fits(size_t growth) {
  return __builtin_expect(mem_state.fail == nullptr, 1) && static_cast<int64_t>(growth) >= 0 &&
         static_cast<int64_t>(growth) <= mem_state.room;
}

namespace {

// The stretch: blocks of at most ARENA_LARGEST bytes, each after a 16-byte
// header holding its rounded size (what it counts) and the size asked for
// (what a move copies), at the C library's alignment.
constexpr size_t ARENA_BYTES = 16384;
constexpr size_t ARENA_LARGEST = 1024;
constexpr size_t ARENA_ALIGN = 16;
// On a page of its own from its start: a run's first blocks then fill one
// page before they touch the next.
QUIB_LARGE_BUFFER alignas(4096) unsigned char arena[ARENA_BYTES];
size_t arena_used = 0;

inline bool in_arena(const void* block) {
  auto p = reinterpret_cast<uintptr_t>(block);
  auto start = reinterpret_cast<uintptr_t>(arena);
  return p - start < ARENA_BYTES;  // below the start wraps round to a large number
}

// The header's word `which` (0: rounded size, 1: size asked for).
inline size_t arena_header(const void* block, int which) {
  size_t size = 0;
  const unsigned char* word = static_cast<const unsigned char*>(block) - ARENA_ALIGN + which * sizeof size;
  QUIB_UNPOISON(word, sizeof size);
  std::memcpy(&size, word, sizeof size);
  QUIB_POISON(word, sizeof size);
  return size;
}
inline size_t arena_size_of(const void* block) { return arena_header(block, 0); }

// A block of `size` bytes from the stretch, or null when it does not fit
// (the caller asks the C library).
inline void* arena_take(size_t size) {
  size_t rounded = (size + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
  if (size == 0 || size > ARENA_LARGEST || rounded + ARENA_ALIGN > ARENA_BYTES - arena_used) return nullptr;
  unsigned char* header = arena + arena_used;
  if (arena_used == 0) QUIB_POISON(arena, ARENA_BYTES);  // what is not handed out
  arena_used += ARENA_ALIGN + rounded;
  static_assert(2 * sizeof(size_t) <= ARENA_ALIGN, "the header holds both sizes");
  QUIB_UNPOISON(header, 2 * sizeof rounded);
  std::memcpy(header, &rounded, sizeof rounded);
  std::memcpy(header + sizeof rounded, &size, sizeof size);
  QUIB_POISON(header, 2 * sizeof rounded);
  QUIB_UNPOISON(header + ARENA_ALIGN, size);
  return header + ARENA_ALIGN;
}

}  // namespace

}  // namespace quib

using quib::mem_state;

extern "C" void* __wrap_malloc(size_t size) {
  if (!quib::fits(size) && !quib::admit(size, size)) return nullptr;
  if (void* taken = quib::arena_take(size)) {
    mem_state.room -= static_cast<int64_t>(quib::arena_size_of(taken));
    return taken;
  }
  void* block = __real_malloc(size);
  if (__builtin_expect(!block, 0)) {
    mem_state.exhausted = true;
    return nullptr;
  }
  mem_state.room -= static_cast<int64_t>(malloc_usable_size(block));
  return block;
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;
  if (!quib::fits(bytes) && !quib::admit(bytes, bytes)) return nullptr;
  if (void* taken = quib::arena_take(bytes)) {  // zero: the stretch is never cut twice
    mem_state.room -= static_cast<int64_t>(quib::arena_size_of(taken));
    return taken;
  }
  void* block = __real_calloc(count, size);
  if (!block) {
    mem_state.exhausted = true;
    return nullptr;
  }
  mem_state.room -= static_cast<int64_t>(malloc_usable_size(block));
  return block;
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
  if (!block) return __wrap_malloc(size);
  if (size == 0) {  // frees the block, as the C library does
    __wrap_free(block);
    return nullptr;
  }
  if (quib::in_arena(block)) {  // moves to a new block: the stretch only cuts
    size_t old = quib::arena_header(block, 1);
    void* moved = __wrap_malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, old < size ? old : size);
    __wrap_free(block);
    return moved;
  }
  size_t old = malloc_usable_size(block);
  size_t growth = size > old ? size - old : 0;
  if (!quib::fits(growth) && !quib::admit(size, growth)) return nullptr;
  void* moved = __real_realloc(block, size);
  if (!moved) {
    mem_state.exhausted = true;
    return nullptr;
  }
  mem_state.room += static_cast<int64_t>(old) - static_cast<int64_t>(malloc_usable_size(moved));
  return moved;
}

extern "C" void __wrap_free(void* block) {
  if (!block) return;
  if (quib::in_arena(block)) {
    size_t size = quib::arena_size_of(block);
    mem_state.room += static_cast<int64_t>(size);
    QUIB_POISON(block, size);
    return;
  }
  mem_state.room += static_cast<int64_t>(malloc_usable_size(block));
  __real_free(block);
}

void quib::mem_free_unseen(void* block) { __real_free(block); }

bool quib::mem_from_stretch(const void* block) { return block != nullptr && quib::in_arena(block); }
