// Symbol tables: binary search trees of names with fixed-size payloads, the
// release functions for variable and procedure entries, and the two value
// sources of `input` (request variables) and `env` (the process environment).
//
// A node is one heap block: the two links, then the payload (8-byte aligned,
// zero-filled at insertion), then the NUL-terminated name. Every walk is a
// loop, so even a degenerate tree of a million names costs no stack.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "text/source.h"
#include "text/symbols.h"
#include "text/symbols_internal.h"

namespace quib {

struct SymNode {
  SymNode* left;   // names that order lower
  SymNode* right;  // names that order higher
};
static_assert(sizeof(SymNode) % 8 == 0, "payloads follow the links 8-byte aligned");

static void* payload_of(SymNode* n) { return n + 1; }
static const char* name_of(const SymNode* n, uint32_t payload_size) {
  return reinterpret_cast<const char*>(n + 1) + payload_size;
}
// Byte order as unsigned characters. Most names differ in their first
// byte, so that one is compared inline before the library call.
static int compare(const char* a, const char* b) {
  unsigned char ca = static_cast<unsigned char>(a[0]), cb = static_cast<unsigned char>(b[0]);
  if (ca != cb) return ca < cb ? -1 : 1;
  return ca ? strcmp(a, b) : 0;
}

uint64_t sym_changes[SYM_CHANGE_SLOTS];
static uint64_t last_serial;

SymbolTable* sym_create(uint32_t payload_size) {
  auto* t = static_cast<SymbolTable*>(malloc(sizeof(SymbolTable)));
  if (!t) return nullptr;
  t->root = nullptr;
  t->payload_size = payload_size;
  t->count = 0;
  t->serial = ++last_serial;
  return t;
}

// Frees every node without recursion: a node with a left child is rotated
// right until the leftmost node is on top, which is then released and its
// right subtree taken next. Each rotation moves one node for good, so the
// whole tree takes linear time.
void sym_destroy(SymbolTable* table, void (*per_entry)(void* payload)) {
  if (!table) return;
  SymNode* n = table->root;
  while (n) {
    if (n->left) {
      SymNode* l = n->left;
      n->left = l->right;
      l->right = n;
      n = l;
    } else {
      SymNode* next = n->right;
      ++sym_changes[sym_name_slot(name_of(n, table->payload_size))];
      if (per_entry) per_entry(payload_of(n));
      free(n);
      n = next;
    }
  }
  free(table);
}

void sym_destroy_plain(SymbolTable* table) { sym_destroy(table, nullptr); }

void* sym_find(const SymbolTable* table, const char* name) {
  if (!table || !name) return nullptr;
  SymNode* n = table->root;
  while (n) {
    int c = compare(name, name_of(n, table->payload_size));
    if (c == 0) return payload_of(n);
    n = c > 0 ? n->right : n->left;
  }
  return nullptr;
}

void* sym_sole_entry(const SymbolTable* table) {
  if (!table || table->count != 1 || !table->root) return nullptr;
  return payload_of(table->root);
}

void sym_touch_names(const SymbolTable* table) {
  if (!table || !table->root) return;
  // The walk needs a stack; a tree too deep for this one (which the
  // rebalancing never lets happen) counts a change for every slot instead.
  constexpr int DEPTH = 192;
  const SymNode* stack[DEPTH];
  int top = 0;
  stack[top++] = table->root;
  while (top > 0) {
    const SymNode* n = stack[--top];
    ++sym_changes[sym_name_slot(name_of(n, table->payload_size))];
    if (top + 2 > DEPTH) {
      for (uint64_t& count : sym_changes) ++count;
      return;
    }
    if (n->left) stack[top++] = n->left;
    if (n->right) stack[top++] = n->right;
  }
}

const char* sym_name_of(const SymbolTable* table, const void* payload) {
  return static_cast<const char*>(payload) + table->payload_size;
}

// The depth a tree of `count` nodes may reach before a subtree is rebuilt:
// log base 4/3 of the count, the bound of a weight-balanced tree whose
// subtrees each hold at most three quarters of their parent.
static int depth_bound(uint32_t count) {
  int h = 0;
  for (double reach = 1.0; reach < count; reach *= 4.0 / 3.0) ++h;
  return h;
}

// The number of nodes under `n`, counted with the caller's work stack; 0
// when the subtree is too deep for it. A tree gets that deep only while the
// work space of rebuilds could not be had; an undercount would then make the
// rebuild write past its node array, so the caller gives up instead.
static size_t subtree_size(const SymNode* n, SymNode** stack, size_t capacity) {
  size_t size = 0, top = 0;
  if (n) stack[top++] = const_cast<SymNode*>(n);
  while (top > 0) {
    SymNode* x = stack[--top];
    ++size;
    if (top + 2 > capacity) return 0;
    if (x->left) stack[top++] = x->left;
    if (x->right) stack[top++] = x->right;
  }
  return size;
}

static SymNode* build_balanced(SymNode** nodes, size_t lo, size_t hi) {
  if (lo >= hi) return nullptr;
  size_t mid = lo + (hi - lo) / 2;
  SymNode* n = nodes[mid];
  n->left = build_balanced(nodes, lo, mid);
  n->right = build_balanced(nodes, mid + 1, hi);
  return n;
}

// Replaces the subtree at *link (of `size` nodes) by a perfectly balanced
// one with the same nodes. Left as it is when the work space cannot be had.
static void rebuild(SymNode** link, size_t size) {
  auto** nodes = static_cast<SymNode**>(malloc(2 * size * sizeof(SymNode*)));
  if (!nodes) return;
  SymNode** stack = nodes + size;
  size_t count = 0, top = 0;
  for (SymNode* n = *link; n || top > 0;) {  // in-order walk
    if (n) {
      stack[top++] = n;
      n = n->left;
    } else {
      n = stack[--top];
      nodes[count++] = n;
      n = n->right;
    }
  }
  *link = build_balanced(nodes, 0, count);
  free(nodes);
}

// After inserting at the end of `path` (the links to the new node's
// ancestors, root first): when the node sits deeper than the bound, the
// nearest ancestor whose path-side subtree holds more than three quarters
// of its nodes is rebuilt balanced. Names arriving in sorted order (a
// hostile request's variables) would otherwise make every insertion walk a
// chain half as long as the table: quadratic time.
// Not inlined: its work space (2 KiB) would otherwise sit on the frame of
// every insertion, which rarely rebalances.
__attribute__((noinline)) static void rebalance(SymbolTable* table, SymNode*** path, int depth,
                                                SymNode* inserted) {
  if (depth <= 8 || depth <= depth_bound(table->count)) return;
  size_t child_size = 1;
  SymNode* child = inserted;
  SymNode* stack[256];
  for (int i = depth - 1; i >= 0; --i) {
    SymNode* ancestor = *path[i];
    SymNode* sibling = ancestor->left == child ? ancestor->right : ancestor->left;
    size_t sibling_size = subtree_size(sibling, stack, sizeof stack / sizeof stack[0]);
    if (sibling && sibling_size == 0) return;  // too deep to size: left as it is
    size_t size = 1 + child_size + sibling_size;
    if (4 * child_size > 3 * size) {
      rebuild(path[i], size);
      return;
    }
    child = ancestor;
    child_size = size;
  }
}

// Inserts a new entry, rotating on the way down: going right past a node
// without a left child whose right child has a child, that right child takes
// the node's place; going left past a node without a right child whose left
// child has a left child, that left child takes its place. A node that lands
// too deep for the table's size then has a subtree above it rebuilt
// balanced (small tables never are). Null when the name is present or
// memory runs out (rotations made so far stay; the tree remains ordered).
void* sym_insert(SymbolTable* table, const char* name) {
  if (!table || !name) return nullptr;
  ++sym_changes[sym_name_slot(name)];
  constexpr int MAX_PATH = 192;  // far above the depth bound of any table
  SymNode** path[MAX_PATH];
  int depth = 0;
  SymNode** link = &table->root;
  for (;;) {
    SymNode* n = *link;
    if (!n) break;
    int c = compare(name, name_of(n, table->payload_size));
    if (c == 0) return nullptr;
    if (c > 0) {
      SymNode* r = n->right;
      if (!n->left && r && (r->left || r->right)) {
        *link = r;
        n->right = r->left;
        r->left = n;
        continue;  // compare again at r, through the same link
      }
      if (depth < MAX_PATH) path[depth] = link;
      ++depth;
      link = &n->right;
    } else {
      SymNode* l = n->left;
      if (!n->right && l && l->left) {
        *link = l;
        n->left = l->right;
        l->right = n;
        continue;
      }
      if (depth < MAX_PATH) path[depth] = link;
      ++depth;
      link = &n->left;
    }
  }
  size_t name_bytes = strlen(name) + 1;
  size_t bytes = sizeof(SymNode) + table->payload_size + name_bytes;
  auto* node = static_cast<SymNode*>(malloc(bytes));
  if (!node) return nullptr;
  node->left = nullptr;
  node->right = nullptr;
  memset(payload_of(node), 0, table->payload_size);
  memcpy(const_cast<char*>(name_of(node, table->payload_size)), name, name_bytes);
  *link = node;
  table->count++;
  if (depth > 8 && depth <= MAX_PATH) rebalance(table, path, depth, node);
  return payload_of(node);
}

int16_t sym_insert_value(SymbolTable* table, const char* name, const void* source) {
  void* payload = sym_insert(table, name);
  if (!payload) return 0;
  if (source) memcpy(payload, source, table->payload_size);
  return 1;
}

void sym_destroy_variables(SymbolTable** table) {
  if (!table || !*table) return;
  sym_destroy(*table, var_entry_release);
  *table = nullptr;
}

void var_entry_release(void* payload) {
  if (!payload) return;
  auto* entry = static_cast<VariableEntry*>(payload);
  if (entry->flags & VAR_REFERENCE) return;  // borrows another variable's value
  val_free(&entry->value);
}

void proc_entry_release(void* payload) {
  if (!payload) return;
  auto* entry = static_cast<ProcEntry*>(payload);
  src_free(entry->body);
  src_free(entry->spare);
  entry->spare = nullptr;
  sym_destroy_variables(&entry->spare_args);
  if (entry->params) {
    for (uint16_t i = 0; i < entry->param_count; ++i) free(entry->params[i]);
    free(entry->params);
  }
  entry->body = nullptr;
  entry->body_size = 0;
  entry->params = nullptr;
  entry->param_count = 0;
  entry->param_slots = 0;
}

ScriptValue* request_lookup(RunContext* ctx, const char* name) {
  auto* entry = static_cast<VariableEntry*>(sym_find(ctx->request_vars, name));
  return entry ? &entry->value : nullptr;
}

// The environment variable as a borrowed text; the pointer stays valid while
// the environment is not changed, and the record is reused by the next call.
ScriptValue* env_lookup(RunContext* ctx, const char* name) {
  if (!name) return nullptr;
  char* text = getenv(name);
  if (!text) return nullptr;
  memset(&ctx->env_value, 0, sizeof ctx->env_value);
  ctx->env_value.indicator = 0;
  ctx->env_value.type = VT_TEXT_REF;
  ctx->env_value.payload.text = text;
  return &ctx->env_value;
}

// Test inspection: the name at a path of 'L'/'R' steps from the root.
const char* sym_test_name_at(const SymbolTable* table, const char* path) {
  if (!table) return nullptr;
  const SymNode* n = table->root;
  for (const char* p = path; n && p && *p; ++p) n = *p == 'L' ? n->left : n->right;
  return n ? name_of(n, table->payload_size) : nullptr;
}

// Test inspection: the height of the tree (0 when empty), by a level walk
// that needs no recursion.
uint32_t sym_test_height(const SymbolTable* table) {
  if (!table || !table->root) return 0;
  size_t cap = 64, count = 1;
  auto** level = static_cast<const SymNode**>(malloc(cap * sizeof(SymNode*)));
  if (!level) return 0;
  level[0] = table->root;
  uint32_t height = 0;
  while (count) {
    ++height;
    size_t next_count = 0;
    // Children are written behind the current level, then moved to the front.
    for (size_t i = 0; i < count; ++i) {
      const SymNode* kids[2] = {level[i]->left, level[i]->right};
      for (const SymNode* k : kids) {
        if (!k) continue;
        if (count + next_count == cap) {
          auto** grown = static_cast<const SymNode**>(realloc(level, 2 * cap * sizeof(SymNode*)));
          if (!grown) {
            free(level);
            return 0;
          }
          level = grown;
          cap *= 2;
        }
        level[count + next_count++] = k;
      }
    }
    memmove(level, level + count, next_count * sizeof(SymNode*));
    count = next_count;
  }
  free(level);
  return height;
}

}  // namespace quib
