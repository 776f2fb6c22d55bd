// The allocator seam (see base/mem.h): the --wrap definitions of malloc,
// calloc, realloc and free for everything linked with quib_core. Sizes are
// counted with malloc_usable_size, so a block freed here that some library
// allocated unseen only makes the count smaller, never wrong by a block
// that is still held.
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

MemState mem_state = {};

void mem_reset(size_t limit) {
  mem_state.limit = limit;
  mem_state.calls = 0;
  mem_state.exhausted = false;
  mem_state.limit_reached = false;
  mem_state.peak = mem_state.in_use;
}

// Whether an allocating call that adds `growth` bytes may go ahead.
static bool admit(size_t size, size_t growth) {
  uint64_t call = mem_state.calls++;
  if (mem_state.fail && mem_state.fail(call, size)) {
    mem_state.exhausted = true;
    return false;
  }
  if (mem_state.limit && (growth > mem_state.limit || mem_state.in_use > mem_state.limit - growth)) {
    mem_state.exhausted = true;
    mem_state.limit_reached = true;
    return false;
  }
  return true;
}

static void held(void* block) {
  mem_state.in_use += malloc_usable_size(block);
  if (mem_state.in_use > mem_state.peak) mem_state.peak = mem_state.in_use;
}

static void released(void* block) {
  size_t size = malloc_usable_size(block);
  mem_state.in_use = size < mem_state.in_use ? mem_state.in_use - size : 0;
}

}  // namespace quib

using quib::mem_state;

extern "C" void* __wrap_malloc(size_t size) {
  if (!quib::admit(size, size)) return nullptr;
  void* block = __real_malloc(size);
  if (!block) {
    mem_state.exhausted = true;
    return nullptr;
  }
  quib::held(block);
  return block;
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;
  if (!quib::admit(bytes, bytes)) return nullptr;
  void* block = __real_calloc(count, size);
  if (!block) {
    mem_state.exhausted = true;
    return nullptr;
  }
  quib::held(block);
  return block;
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
  if (!block) return __wrap_malloc(size);
  if (size == 0) {  // frees the block, as the C library does
    __wrap_free(block);
    return nullptr;
  }
  size_t old = malloc_usable_size(block);
  if (!quib::admit(size, size > old ? size - old : 0)) return nullptr;
  void* moved = __real_realloc(block, size);
  if (!moved) {
    mem_state.exhausted = true;
    return nullptr;
  }
  mem_state.in_use = old < mem_state.in_use ? mem_state.in_use - old : 0;
  quib::held(moved);
  return moved;
}

extern "C" void __wrap_free(void* block) {
  if (!block) return;
  quib::released(block);
  __real_free(block);
}
