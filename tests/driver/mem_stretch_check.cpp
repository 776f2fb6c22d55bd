// The allocator seam's start-up stretch (base/mem.cpp), in a process of its
// own: without GoogleTest, the blocks asked for here are the process's first
// small ones, so they come from the stretch. Each block counts against the
// limit while held, the limit and the test seam refuse it as any other,
// blocks never overlap, a reallocation moves the contents out whole, and
// once the stretch is used up the C library serves the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mem.h"

using namespace quib;

static int failures = 0;
#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

static bool fail_first(uint64_t call, size_t) { return call == 0; }

// A block whose only use is the test for null may be elided by the
// compiler (it takes malloc to succeed): asked through a pointer it cannot
// see through, the call is made.
static void* (*volatile ask_malloc)(size_t) = malloc;

int main() {
  mem_reset(1 << 20);
  size_t before = mem_in_use();
  auto* a = static_cast<char*>(malloc(24));
  CHECK(a != nullptr && mem_from_stretch(a));
  CHECK(reinterpret_cast<uintptr_t>(a) % 16 == 0);
  CHECK(mem_in_use() >= before + 24);
  std::memcpy(a, "twenty-three characters", 24);
  free(a);
  CHECK(mem_in_use() == before);

  // The limit and the seam are asked before the stretch.
  mem_reset(mem_in_use() + 8);
  CHECK(ask_malloc(100) == nullptr && mem_exhausted());
  mem_reset(1 << 20);
  mem_state.fail = fail_first;
  CHECK(ask_malloc(16) == nullptr && mem_exhausted());
  mem_state.fail = nullptr;
  mem_reset(1 << 20);

  // A reallocation keeps the contents, whether it stays small or grows.
  auto* b = static_cast<char*>(calloc(1, 40));
  CHECK(b != nullptr && mem_from_stretch(b) && b[39] == 0);
  std::memcpy(b, "abcdefghijklmnopqrstuvwxyz0123456789ABC", 40);
  auto* c = static_cast<char*>(realloc(b, 2000));
  CHECK(c != nullptr && !mem_from_stretch(c) && std::memcmp(c, "abcdefghijklmnopqrstuvwxyz0123456789ABC", 40) == 0);
  auto* d = static_cast<char*>(realloc(c, 16));
  CHECK(d != nullptr && std::memcmp(d, "abcdefghijklmnop", 16) == 0);
  free(d);
  CHECK(mem_in_use() == before);

  // Blocks of every small size, each filled with its own byte, until the
  // stretch is used up: none overlaps another, and the later ones come from
  // the C library.
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  blocks.reserve(1000);
  size_t from_stretch = 0;
  for (size_t i = 0; i < 1000; ++i) {
    size_t size = 1 + (i * 37) % 256;
    auto* p = static_cast<unsigned char*>(malloc(size));
    CHECK(p != nullptr);
    if (!p) break;
    std::memset(p, static_cast<int>(i & 0xff), size);
    if (mem_from_stretch(p)) ++from_stretch;
    blocks.emplace_back(p, size);
  }
  CHECK(from_stretch > 10 && from_stretch < blocks.size());
  CHECK(!mem_from_stretch(blocks.back().first));
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t k = 0; k < blocks[i].second; ++k)
      if (blocks[i].first[k] != static_cast<unsigned char>(i & 0xff)) {
        CHECK(!"a block was overwritten");
        break;
      }
  for (auto& [p, size] : blocks) free(p);
  CHECK(mem_in_use() == before);
  if (failures == 0) std::puts("ok");
  return failures == 0 ? 0 : 1;
}
