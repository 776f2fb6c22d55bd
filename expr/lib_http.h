// Statements that write the response's header block: `header NAME, VALUE`
// writes one header line, `header_end` the blank line that ends the block
// (once per run). Both write to standard output, never into an `output`
// file. A name must be an HTTP token and a value may hold no control
// character but the tab, so that no request value can split the response
// or add a header of its own; a line that fails is refused: reported as
// MSG_BAD_HEADER, error set, nothing written.
#pragma once
#include <cstdint>

namespace quib {

struct RunContext;
struct SourceBuffer;
struct Token;

// True for a non-empty HTTP token: letters, digits and !#$%&'*+-.^_`|~.
[[nodiscard]] bool lib_header_name_ok(const char* name);
// True when the value holds no control character but the tab (no CR, LF,
// NUL or DEL); bytes of 128 and above are allowed.
[[nodiscard]] bool lib_header_value_ok(const char* value);

int16_t lib_header(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t lib_header_end(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);

}  // namespace quib
