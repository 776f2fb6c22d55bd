// The allocator seam: every allocation the engine makes (malloc, calloc,
// realloc and free called from quib_core, and from anything linked with it)
// passes through base/mem.cpp, because the engine is linked with
// -Wl,--wrap=malloc,calloc,realloc,free (CMakeLists.txt). The call sites stay
// plain C calls, so code written later is covered without knowing of the
// seam; allocations inside shared libraries (the C library's own, the ODBC
// driver manager and drivers) do not pass and do not count.
//
// The seam counts the bytes the engine holds, refuses an allocation that
// would pass the run's memory limit, and lets a test fail chosen calls. Any
// refused or failed allocation marks memory as exhausted; the interpreter
// then stops the run (base/run.h, EXIT_RESOURCE_LIMIT) at its next step.
// Process-wide by necessity: malloc has no run context. One thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

struct MemState {
  // Bytes the engine may still take before the limit (usable sizes, so a
  // block counts what it really holds); NO_LIMIT_ROOM without a limit. An
  // allocation larger than the room is refused; a free gives its bytes back.
  int64_t room;
  int64_t limit;          // 0: none
  uint64_t calls;         // allocating calls since mem_reset, counted while `fail` is set
  bool exhausted;         // an allocation failed or was refused since mem_reset
  bool limit_reached;     // ... and it was the limit that refused it
  // Test seam: asked before each allocating call with the call's number
  // (from 0) and size; true makes that call fail. Null in the program.
  bool (*fail)(uint64_t call, size_t size);
};
constexpr int64_t NO_LIMIT_ROOM = INT64_MAX / 2;

extern MemState mem_state;

// Clears the failure marks and the call count, keeps the bytes held; sets
// the memory limit (0: none). Called at the start of each request.
void mem_reset(size_t limit);
// Sets the memory limit (0: none), keeping the bytes held and the marks.
void mem_set_limit(size_t limit);
// Bytes the engine holds now.
size_t mem_in_use();
inline bool mem_exhausted() { return mem_state.exhausted; }
// A stretch of code where no allocation may fail: a library that cannot
// carry std::bad_alloc through its own frames (the pattern engine builds its
// automata inside pthread_once, a C function, and unwinding there aborts the
// process). Allocations are admitted whatever the limit and the test seam
// say, and still counted; when the stretch ends past the limit, memory is
// marked exhausted and the run stops at its next step, as for any other
// allocation the limit refused. The library must bound its own memory.
class MemNoFail {
 public:
  MemNoFail() : fail_(mem_state.fail), limit_(mem_state.limit) {
    mem_state.fail = nullptr;
    mem_set_limit(0);
  }
  ~MemNoFail() {
    mem_state.fail = fail_;
    mem_set_limit(static_cast<size_t>(limit_));
    if (limit_ > 0 && mem_state.room < 0) {
      mem_state.exhausted = true;
      mem_state.limit_reached = true;
    }
  }
  MemNoFail(const MemNoFail&) = delete;
  MemNoFail& operator=(const MemNoFail&) = delete;

 private:
  bool (*fail_)(uint64_t call, size_t size);
  int64_t limit_;
};

// Whether `block` came from the stretch a process's first small blocks are
// cut from (base/mem.cpp); such a block is freed and reallocated like any.
bool mem_from_stretch(const void* block);

// Frees a block the C library allocated inside itself (getline's buffer),
// which never passed the seam: nothing goes back to the count. A plain free
// would give back bytes never taken, and the limit would drift.
void mem_free_unseen(void* block);

}  // namespace quib
