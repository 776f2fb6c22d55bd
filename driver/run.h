// The run driver: runs one script over a RunContext (root frame, built-in
// globals, keyword table) and releases everything at the end. Used by the
// entry and by tests that drive the interpreter directly.
#pragma once
#include <cstdio>

#include "base/run.h"

namespace quib {

// Runs one script: sets up the context and root frame, scans the whole
// script and releases everything. Takes ownership of `globals`. `settings`
// (may be null: the engine's defaults) are the operator's switches. Returns
// the run's exit status: 0, or one of the EXIT_ codes of base/run.h.
[[nodiscard]] int run_script(FILE* out, SqlHandle env, SymbolTable* request_vars, SourceBuffer* script,
                             SymbolTable* globals, const RunSettings* settings, const RunLimits& limits);
// The limits set through the environment: QUIB_TIME_LIMIT (seconds),
// QUIB_MEMORY_LIMIT and QUIB_OUTPUT_LIMIT (MiB), QUIB_ARRAY_LIMIT
// (elements); 0 is no limit; a missing or malformed setting keeps the
// default of DEFAULT_LIMITS.
RunLimits run_limits_from_env();
// Sets up `ctx` for a run (root frame, rows, keyword table) without scanning;
// 1 on success. run_finish releases what run_begin made. Used by run_script
// and by tests that drive the interpreter directly.
[[nodiscard]] int16_t run_begin(RunContext* ctx, FILE* out, SqlHandle env, SymbolTable* request_vars,
                                SymbolTable* globals);
void run_finish(RunContext* ctx, SqlHandle given_env);
// New globals table (calender, clock, now, cr, true, false) or null.
[[nodiscard]] SymbolTable* run_make_globals();

}  // namespace quib
