// Symbol tables when the work space for rebuilding a subtree cannot be had:
// the tree then stays as deep as the insertions made it, and a later
// insertion must never rebuild that deep subtree from a wrong node count. malloc is replaced in this
// executable so that large blocks (the rebuild work space) fail while small
// ones (the nodes) succeed; AddressSanitizer replaces malloc too, so under
// the sanitizer build this test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "text/symbols.h"
#include "text/symbols_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUIB_FAULT_INJECTION 0
#else
#define QUIB_FAULT_INJECTION 1
extern "C" void* __libc_malloc(size_t size);

namespace {
size_t fail_from_size = 0;  // allocations of at least this many bytes fail; 0: none
}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  if (fail_from_size && size >= fail_from_size) return nullptr;
  return __libc_malloc(size);
}
#endif

namespace quib {
namespace {

[[maybe_unused]] std::string name_of(int i, const char* suffix = "") {
  char text[32];
  snprintf(text, sizeof text, "n%05d%s", i, suffix);
  return text;
}

// Builds the deep tree, lets memory come back, inserts names that land in
// the deep part and checks that every name is still found. Exits 0 when all
// is well; a corrupted tree fails a lookup or loops, which the alarm ends.
[[maybe_unused]] void rebuild_deep_tree() {
#if QUIB_FAULT_INJECTION
  alarm(10);
  SymbolTable* t = sym_create(KEYWORD_PAYLOAD);
  if (!t) _exit(2);
  // Names in sorted order while no rebuild can get its work space: the
  // insertion rotations alone leave a tree hundreds of levels deep.
  constexpr int COUNT = 1200;
  fail_from_size = 80;
  for (int i = 0; i < COUNT; ++i)
    if (!sym_insert(t, name_of(i).c_str())) _exit(3);
  fail_from_size = 0;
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
#endif
  _exit(0);
}

TEST(SymbolTableUnderMemoryPressure, ADeepTreeIsRebuiltWithEveryNode) {
  if (!QUIB_FAULT_INJECTION) GTEST_SKIP() << "malloc is the sanitizer's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuild_deep_tree(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quib
