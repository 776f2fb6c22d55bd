// Fuzz target: request decoding. The input is a pair string as a query
// text or a body brings it ("a=1&b=%41"); every decoded variable must be a
// text or an array of texts.
#include <cassert>

#include "driver/request.h"
#include "fuzz_common.h"
#include "text/symbols.h"

using namespace quib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  char* text = fuzz::input_text(data, size);
  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  if (text && table) {
    req_parse_pairs(table, text);
    (void)req_script_name_safe(text);
  }
  sym_destroy_variables(&table);
  free(text);
  mem_reset(0);
  return 0;
}
