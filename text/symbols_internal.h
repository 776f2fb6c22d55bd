// Inspection of a symbol table's tree shape, for the text subsystem's tests
// only: the node layout stays private to symbols.cpp.
#pragma once
#include <cstdint>

#include "text/symbols.h"

namespace quib {

// The name of the node reached from the root by `path`, a text of 'L' and
// 'R' steps ("" is the root); null when the path leaves the tree.
const char* sym_test_name_at(const SymbolTable* table, const char* path);
// The number of levels of the tree; 0 for an empty table.
uint32_t sym_test_height(const SymbolTable* table);

}  // namespace quib
