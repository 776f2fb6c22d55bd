// The allocator seam (see base/mem.h): the --wrap definitions of malloc,
// calloc, realloc and free for everything linked with quib_core. Sizes are
// counted with malloc_usable_size, so a block freed here that some library
// allocated unseen only gives the run more room, never less. The fast path
// is two loads and a comparison besides the size lookups.
#include <malloc.h>

#include "base/mem.h"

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

}  // namespace quib

using quib::mem_state;

extern "C" void* __wrap_malloc(size_t size) {
  if (!quib::fits(size) && !quib::admit(size, size)) return nullptr;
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
  mem_state.room += static_cast<int64_t>(malloc_usable_size(block));
  __real_free(block);
}

void quib::mem_free_unseen(void* block) { __real_free(block); }
