// Symbol tables: lookups, duplicates, the shapes the insertion rotations
// give, payload layout, destruction of deep trees without recursion, entry
// release, and the request and environment value sources.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/text/text_fixture.h"
#include "text/symbols_internal.h"

namespace quib {
namespace {

// Builds a table with payload 8 holding each name's position in `names`.
SymbolTable* table_of(const std::vector<std::string>& names) {
  SymbolTable* t = sym_create(8);
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t id = i;
    EXPECT_EQ(sym_insert_value(t, names[i].c_str(), &id), 1) << names[i];
  }
  return t;
}

TEST(SymbolTable, FindInsertAndDuplicates) {
  SymbolTable* t = sym_create(8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sym_find(t, "a"), nullptr);  // empty table
  for (const char* n : {"b", "a", "c", "Name", "name", "b2"}) EXPECT_NE(sym_insert(t, n), nullptr) << n;
  EXPECT_STREQ(sym_test_name_at(t, ""), "b");  // the first insert made the root
  for (const char* n : {"b", "a", "c", "Name"}) EXPECT_EQ(sym_insert(t, n), nullptr) << "again: " << n;
  for (const char* n : {"b", "a", "c", "Name", "name", "b2"}) EXPECT_NE(sym_find(t, n), nullptr) << n;
  EXPECT_NE(sym_find(t, "Name"), sym_find(t, "name"));  // case makes two entries
  EXPECT_EQ(sym_find(t, "NAME"), nullptr);
  EXPECT_EQ(sym_find(t, ""), nullptr);
  EXPECT_EQ(sym_find(nullptr, "a"), nullptr);
  sym_destroy_plain(t);
}

TEST(SymbolTable, InsertionRotationsFixTheShape) {
  struct Row {
    std::vector<std::string> order;
    std::vector<std::pair<const char*, const char*>> shape;  // path from the root, name
    const char* why;
  };
  const Row rows[] = {
      {{"a", "b", "c", "d"}, {{"", "b"}, {"L", "a"}, {"R", "c"}, {"RR", "d"}, {"RL", nullptr}, {"LL", nullptr}},
       "going right, a right child with a child rotates up"},
      {{"d", "c", "b", "a"}, {{"", "c"}, {"L", "b"}, {"LL", "a"}, {"R", "d"}, {"LR", nullptr}, {"RL", nullptr}},
       "going left, only a left child with a left child rotates up"},
      {{"a", "c", "b"}, {{"", "a"}, {"R", "c"}, {"RL", "b"}}, "a right child without children stays"},
      {{"c", "a", "b"}, {{"", "c"}, {"L", "a"}, {"LR", "b"}}, "a left child with only a right child stays"},
      {{"b", "a", "c", "d", "e", "f"},
       {{"", "b"}, {"L", "a"}, {"R", "d"}, {"RL", "c"}, {"RR", "e"}, {"RRR", "f"}},
       "a rotation below the root, through the node's right link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    SymbolTable* t = table_of(row.order);
    for (const auto& [path, name] : row.shape) {
      SCOPED_TRACE(path);
      if (name) {
        EXPECT_STREQ(sym_test_name_at(t, path), name);
      } else {
        EXPECT_EQ(sym_test_name_at(t, path), nullptr);
      }
    }
    for (size_t i = 0; i < row.order.size(); ++i) {
      auto* id = static_cast<uint64_t*>(sym_find(t, row.order[i].c_str()));
      ASSERT_NE(id, nullptr) << row.order[i];
      EXPECT_EQ(*id, i) << "payload kept through rotations: " << row.order[i];
    }
    sym_destroy_plain(t);
  }
}

TEST(SymbolTable, PayloadIsZeroedAlignedAndApartFromTheName) {
  for (uint32_t size : {2u, 16u, 32u, 33u}) {
    SCOPED_TRACE(size);
    SymbolTable* t = sym_create(size);
    std::vector<std::string> names{"m", "a", "zz", "q", "b"};
    for (const std::string& n : names) {
      auto* p = static_cast<unsigned char*>(sym_insert(t, n.c_str()));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
      for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
      memset(p, 0xff, size);  // filling the whole payload must not touch the name
    }
    for (const std::string& n : names) EXPECT_NE(sym_find(t, n.c_str()), nullptr) << n;
    sym_destroy_plain(t);
  }
}

int destroyed_count = 0;
uint64_t destroyed_sum = 0;
void count_entry(void* payload) {
  ++destroyed_count;
  destroyed_sum += *static_cast<uint64_t*>(payload);
}

struct DeepTree {
  SymbolTable* table;
  int entries;
};

// Destroys the table on a thread with a small stack, where a recursive walk
// over the deep tree would overflow.
void* destroy_on_small_stack(void* arg) {
  auto* deep = static_cast<DeepTree*>(arg);
  sym_destroy(deep->table, count_entry);
  return nullptr;
}

TEST(SymbolTable, SortedInsertionStaysShallow) {
  // A request can send its names in sorted order; the rotations alone only
  // halve the chain that makes, and every insertion would walk it.
  const int n = 100000;
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("v" + std::to_string(descending ? 999999 - i : 100000 + i));
    SymbolTable* t = table_of(names);
    EXPECT_LE(sym_test_height(t), 45u);  // log base 4/3 of 100,000 is 40
    for (const std::string& name : names) ASSERT_NE(sym_find(t, name.c_str()), nullptr) << name;
    sym_destroy_plain(t);
  }
}

TEST(SymbolTable, DestroyVisitsEveryEntryOnceWithoutRecursion) {
  std::vector<std::string> names;
  const int n = 20000;
  for (int i = 0; i < n; ++i) names.push_back("v" + std::to_string(100000 + i));
  SymbolTable* t = table_of(names);
  destroyed_count = 0;
  destroyed_sum = 0;
  DeepTree deep{t, n};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, destroy_on_small_stack, &deep), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(destroyed_count, n);
  EXPECT_EQ(destroyed_sum, static_cast<uint64_t>(n) * (n - 1) / 2);
}

// The change counters a name's memo relies on: inserting a name, destroying
// a table and a frame taking a table over count a change in the slot of
// every name concerned, and in no other slot (names of other slots keep
// their memos). A repeated insertion that fails counts too (harmless).
TEST(SymbolTable, ChangeCountersFollowTheNamesConcerned) {
  const char* total = "total";
  const char* other = "i";
  ASSERT_NE(sym_name_slot(total), sym_name_slot(other));
  auto count = [](const char* name) { return sym_changes[sym_name_slot(name)]; };
  uint64_t before_total = count(total), before_other = count(other);
  SymbolTable* t = sym_create(8);
  ASSERT_NE(sym_insert(t, total), nullptr);
  EXPECT_EQ(count(total), before_total + 1);
  EXPECT_EQ(count(other), before_other);
  sym_touch_names(t);
  EXPECT_EQ(count(total), before_total + 2);
  EXPECT_EQ(count(other), before_other);
  sym_destroy_plain(t);
  EXPECT_EQ(count(total), before_total + 3);
  EXPECT_EQ(count(other), before_other);
  sym_touch_names(nullptr);
}

TEST(SymbolTable, NullTablesAreNoOps) {
  sym_destroy(nullptr, count_entry);
  SymbolTable* none = nullptr;
  sym_destroy_variables(&none);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(sym_insert(nullptr, "a"), nullptr);
  EXPECT_EQ(sym_insert_value(nullptr, "a", "xx"), 0);
}

TEST(SymbolEntries, VariablesReleaseOwnedValuesAndSpareReferences) {
  ScriptValue target{};
  target.type = VT_TEXT;
  target.payload.text = text_dup("kept");
  SymbolTable* t = sym_create(VARIABLE_PAYLOAD);
  auto* ref = static_cast<VariableEntry*>(sym_insert(t, "ref"));
  ref->flags = VAR_REFERENCE;
  ref->value.type = VT_ARRAY;
  ref->value.payload.elements = &target;
  auto* own = static_cast<VariableEntry*>(sym_insert(t, "own"));
  own->value.type = VT_TEXT;
  own->value.payload.text = text_dup("released with the table");
  sym_destroy_variables(&t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(target.type, VT_TEXT);
  EXPECT_STREQ(target.payload.text, "kept");
  free(target.payload.text);
  var_entry_release(nullptr);
}

TEST(SymbolEntries, ProcEntryReleaseLeavesAReusableEntry) {
  ProcEntry entry{};
  entry.body = src_create_memory();
  entry.body_size = static_cast<int32_t>(entry.body->block_size);
  entry.param_count = 2;
  entry.params = static_cast<char**>(malloc(2 * sizeof(char*)));
  entry.params[0] = text_dup("a");
  entry.params[1] = text_dup("b");
  entry.param_slots = uint64_t{1} << sym_name_slot("a") | uint64_t{1} << sym_name_slot("b");
  proc_entry_release(&entry);
  EXPECT_EQ(entry.body, nullptr);
  EXPECT_EQ(entry.params, nullptr);
  EXPECT_EQ(entry.param_count, 0);
  EXPECT_EQ(entry.param_slots, 0u);  // a new definition's parameters start from none
  proc_entry_release(&entry);  // releasing the emptied entry again is harmless
}

TEST(ValueSources, RequestAndEnvironment) {
  RunContext ctx{};
  EXPECT_EQ(request_lookup(&ctx, "dept"), nullptr);  // no request table
  ctx.request_vars = sym_create(VARIABLE_PAYLOAD);
  auto* dept = static_cast<VariableEntry*>(sym_insert(ctx.request_vars, "dept"));
  dept->value.type = VT_INT;
  dept->value.payload.integer = 7;
  EXPECT_EQ(request_lookup(&ctx, "dept"), &dept->value);
  EXPECT_EQ(request_lookup(&ctx, "Dept"), nullptr);
  sym_destroy_plain(ctx.request_vars);

  unsetenv("QUIB_TEXT_TEST_UNSET");
  EXPECT_EQ(env_lookup(&ctx, "QUIB_TEXT_TEST_UNSET"), nullptr);
  setenv("QUIB_TEXT_TEST_EMPTY", "", 1);
  setenv("QUIB_TEXT_TEST_SET", "some value", 1);
  ctx.env_value.indicator = -1;
  ScriptValue* v = env_lookup(&ctx, "QUIB_TEXT_TEST_EMPTY");
  ASSERT_EQ(v, &ctx.env_value);
  EXPECT_EQ(v->type, VT_TEXT_REF);
  EXPECT_EQ(v->indicator, 0);
  EXPECT_STREQ(v->payload.text, "");
  v = env_lookup(&ctx, "QUIB_TEXT_TEST_SET");
  EXPECT_STREQ(v->payload.text, "some value");
  EXPECT_EQ(v->indicator, 0);
  unsetenv("QUIB_TEXT_TEST_EMPTY");
  unsetenv("QUIB_TEXT_TEST_SET");
}

}  // namespace
}  // namespace quib
