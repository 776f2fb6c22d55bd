// Symbol tables when the work space for rebuilding a subtree cannot be had:
// the tree then stays as deep as the insertions made it, and a later
// insertion must never rebuild that deep subtree from a wrong node count.
// The allocator seam (base/mem.h) makes large blocks (the rebuild work
// space) fail while small ones (the nodes) succeed; it works under the
// sanitizers too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/mem.h"
#include "text/symbols.h"
#include "text/symbols_internal.h"

namespace quib {
namespace {

std::string name_of(int i, const char* suffix = "") {
  char text[32];
  snprintf(text, sizeof text, "n%05d%s", i, suffix);
  return text;
}

bool fail_large(uint64_t, size_t size) { return size >= 80; }

// Builds the deep tree, lets memory come back, inserts names that land in
// the deep part and checks that every name is still found. Exits 0 when all
// is well; a corrupted tree fails a lookup or loops, which the alarm ends.
void rebuild_deep_tree() {
  alarm(10);
  SymbolTable* t = sym_create(KEYWORD_PAYLOAD);
  if (!t) _exit(2);
  // Names in sorted order while no rebuild can get its work space: the
  // insertion rotations alone leave a tree hundreds of levels deep.
  constexpr int COUNT = 1200;
  mem_state.fail = fail_large;
  for (int i = 0; i < COUNT; ++i)
    if (!sym_insert(t, name_of(i).c_str())) _exit(3);
  mem_state.fail = nullptr;
  mem_reset(0);
  if (sym_test_height(t) <= 300) _exit(4);  // the fixture needs a tree deeper than any rebuild stack

  // Memory is back: names landing inside the deep part now rebuild subtrees
  // that are themselves hundreds of levels deep.
  std::vector<std::string> added;
  for (int i = 0; i < COUNT; i += 7) {
    added.push_back(name_of(i, "a"));
    if (!sym_insert(t, added.back().c_str())) _exit(5);
  }
  for (int i = 0; i < COUNT; ++i)
    if (!sym_find(t, name_of(i).c_str())) _exit(6);
  for (const std::string& n : added)
    if (!sym_find(t, n.c_str())) _exit(7);
  sym_destroy_plain(t);
  _exit(0);
}

TEST(SymbolTableUnderMemoryPressure, ADeepTreeIsRebuiltWithEveryNode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuild_deep_tree(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quib
