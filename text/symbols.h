// Symbol tables: name-ordered binary search trees with a fixed payload size,
// used for variables (VariableEntry) and
// procedures (ProcEntry). Insertion rotates locally along its path so tables
// filled in sorted order do not degenerate into a chain. Names are copied and
// compared byte by byte as unsigned characters (case-sensitive).
//
// Every operation that yields an entry yields a pointer to its payload, which
// starts zero-filled and is 8-byte aligned. Entries are never removed singly.
#pragma once
#include <cstdint>

#include "values/value.h"

namespace quib {

struct RunContext;
struct SourceBuffer;
struct SymNode;

struct SymbolTable {
  SymNode* root;
  uint32_t payload_size;
  uint32_t count;  // entries inserted; bounds the depth the tree may reach
  // Numbers the tables made in the process, from 1: never the same for two
  // tables, so a memo can name a table that may since have been freed.
  uint64_t serial;
};

constexpr int16_t VAR_READONLY = 1;   // a bound result column: `set` refuses it
constexpr int16_t VAR_REFERENCE = 2;  // value.payload.elements points at another variable's value

struct VariableEntry {
  int16_t flags;
  ScriptValue value;
};

struct ProcEntry {
  SourceBuffer* body;  // the recorded body, owned by the entry
  int32_t body_size;   // byte size of the body's whole block
  int16_t is_block;    // 1: replayed with tmpl_scan; 0: with stmt_run_list
  uint16_t param_count;
  char** params;       // param_count heap texts, owned by the entry
  SourceBuffer* spare; // a copy of the body a finished call left for the next one, owned; or null
  SymbolTable* spare_args;  // a finished call's parameter table, emptied (null values), owned; or null
  uint32_t definitions;  // counts the definitions made in this entry
  uint64_t param_slots;  // bit s set: a parameter's name has change-counter slot s (below)
};

constexpr uint32_t KEYWORD_PAYLOAD = sizeof(uint16_t);
constexpr uint32_t VARIABLE_PAYLOAD = sizeof(VariableEntry);
constexpr uint32_t PROC_PAYLOAD = sizeof(ProcEntry);

// Change counters by name, process-wide (one thread only, like the
// allocator seam): the counter of a name's slot counts every insertion of a
// name of that slot into any table, every such entry destroyed with its
// table, and every table holding one that a frame takes over whole
// (sym_touch_names). While a name's counter stands still, no frame gained,
// lost or reordered an entry of that name, and frames nest strictly, so a
// plain name looked up from the innermost frame outward resolves to the
// entry it did before: a memo of that (interp/vars.cpp) needs no search.
constexpr size_t SYM_CHANGE_SLOTS = 64;
extern uint64_t sym_changes[SYM_CHANGE_SLOTS];
// The slot of a name: its first two bytes (the empty name reads only its NUL).
inline size_t sym_name_slot(const char* name) {
  unsigned first = static_cast<unsigned char>(name[0]);
  unsigned second = first ? static_cast<unsigned char>(name[1]) : 0u;
  return (first * 31u + second) % SYM_CHANGE_SLOTS;
}
// Counts a change for every name of the table (a frame takes it over).
void sym_touch_names(const SymbolTable* table);

[[nodiscard]] SymbolTable* sym_create(uint32_t payload_size);
void sym_destroy(SymbolTable* table, void (*per_entry)(void* payload));
void sym_destroy_plain(SymbolTable* table);
void* sym_find(const SymbolTable* table, const char* name);
// The payload of the table's one entry; null when it holds none or more.
void* sym_sole_entry(const SymbolTable* table);
// The stored name of an entry of `table`, valid as long as the entry.
const char* sym_name_of(const SymbolTable* table, const void* payload);
// The name a procedure is stored under (sym_name_of of its table: every
// procedure table holds PROC_PAYLOAD bytes before each name).
inline const char* sym_proc_name(const ProcEntry* proc) { return reinterpret_cast<const char*>(proc) + PROC_PAYLOAD; }
// New zeroed payload; null when the name exists or memory runs out.
void* sym_insert(SymbolTable* table, const char* name);
int16_t sym_insert_value(SymbolTable* table, const char* name, const void* source);
void sym_destroy_variables(SymbolTable** table);
void var_entry_release(void* payload);
void proc_entry_release(void* payload);

// The two value sources of `input` and `env`. env_lookup's value (in the run
// context's env_value) is overwritten by the next call.
ScriptValue* request_lookup(RunContext* ctx, const char* name);
ScriptValue* env_lookup(RunContext* ctx, const char* name);

}  // namespace quib
