// Private to the statements: the guard that every recursive construct (a
// block statement's body, a procedure call) passes before it recurses, so a
// script nested too deeply gets a report and the page goes on instead of the
// process running out of stack.
#pragma once

namespace quib {

struct RunContext;
struct SourceBuffer;
struct Token;

// Enters one nesting level for the construct whose keyword is current.
// True: the caller runs the construct and pairs this with run_leave. False:
// the limit was reached (already reported); the rest of the directive has
// been passed over up to its `}`, which is the current token with the
// cursor after it, and the caller returns at once without recursing.
[[nodiscard]] bool stmt_enter_construct(RunContext* ctx, SourceBuffer* src, Token* tok,
                                        const char* detail);

}  // namespace quib
