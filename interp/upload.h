// The keep_upload statement (see upload.cpp), a named statement of the
// library table.
#pragma once
#include <cstdint>

namespace quib {

struct RunContext;
struct SourceBuffer;
struct Token;

int16_t stmt_keep_upload(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);

}  // namespace quib
