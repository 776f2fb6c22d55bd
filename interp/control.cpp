// Conditionals and loops: `if ... else ... end` and `while ... end`, each in
// block form (the body is template text up to an `else`/`end` directive) and
// statement form (the body is statements inside the same directive).
//
// Nothing jumps in the text: a branch or pass that must not run is still
// read, with the current frame's `skip` set. A loop's later passes replay a
// recording of its first pass (condition and body) from memory, so they
// report no errors and cost only the text they replay.
#include "base/owners.h"
#include "base/run.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "interp/nesting.h"
#include "interp/quick.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

// Passes over the rest of the directive with raw tokens, counting braces,
// up to the `}` that closes it (braces in quotes and comments do not count).
// Leaves that `}` current (or TK_END at the end of input).
static void pass_over_directive(SourceBuffer* src, Token* tok) {
  int depth = 1;
  for (;;) {
    if (tok->code == TK_END) return;
    if (tok->code == KW_RBRACE || (tok->code == TK_CHAR && tok->length == 1 && *tok->begin == '}')) {
      if (--depth == 0) {
        tok->code = KW_RBRACE;
        return;
      }
    } else if (tok->code == KW_LBRACE || (tok->code == TK_CHAR && tok->length == 1 && *tok->begin == '{')) {
      ++depth;
    }
    if (lex_next_raw(src, tok) == 0) return;
  }
}

// Recordings running on `src` (the length of its recorder chain).
[[maybe_unused]] static int recording_depth(const SourceBuffer* src) {
  int n = 0;
  for (const SourceBuffer* r = src->recorder; r; r = r->recorder) ++n;
  return n;
}

bool stmt_enter_construct(RunContext* ctx, SourceBuffer* src, Token* tok, const char* detail) {
  if (run_enter(ctx, src, detail)) return true;
  // Too deep: the construct runs nothing. Its body, if it is template text
  // after this directive, is then read by the enclosing scan.
  pass_over_directive(src, tok);
  return false;
}

// Evaluates the condition at the current token; a null counts as false.
static bool eval_condition(RunContext* ctx, SourceBuffer* src, Token* tok) {
  TempValue value;
  expr_eval(ctx, src, tok, value.get());
  if (value->type == VT_BOOL) return value->indicator >= 0 && value->payload.boolean != 0;  // a comparison's
  return val_to_bool(value.get()) != 0 && !val_is_null(value.get());
}

// The skip state of the else-part: runs only when the then-part did not,
// the `if` itself was running, and no `break` silenced the frame.
static int16_t flipped_skip(const ScopeFrame* frame, int16_t saved) {
  return (frame->skip != 0 && saved == 0 && frame->base_skip == 0) ? 0 : 1;
}

// The skip state after the `if`: as on entry, unless a `break` ran.
static int16_t restored_skip(const ScopeFrame* frame, int16_t saved) {
  return (saved == 0 && frame->base_skip == 0) ? 0 : 1;
}

int16_t stmt_if(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode) {
  if (!stmt_enter_construct(ctx, src, tok, "if")) return 1;
  NestingLevel level = NestingLevel::adopt(ctx);
  ScopeFrame* frame = ctx->scope;  // pushes and pops inside nest strictly
  int16_t saved = frame->skip;
  lex_next(ctx, src, tok);
  bool truth = eval_condition(ctx, src, tok);
  frame->skip = (truth && saved == 0) ? 0 : 1;
  int16_t result = 1;
  if (block_mode && tok->code == KW_RBRACE) {
    tmpl_scan(ctx, src, tok);
    if (tok->code == KW_ELSE) {
      frame->skip = flipped_skip(frame, saved);
      tmpl_scan(ctx, src, tok);
    }
    frame->skip = restored_skip(frame, saved);
    result = tok->code == KW_END ? 1 : 0;  // a second `else` or the input's end
  } else {
    stmt_run_list(ctx, src, tok);
    if (tok->code == KW_ELSE) {
      lex_next(ctx, src, tok);
      frame->skip = flipped_skip(frame, saved);
      stmt_run_list(ctx, src, tok);
    }
    frame->skip = restored_skip(frame, saved);
    if (tok->code == KW_END) lex_next(ctx, src, tok);
    if (block_mode) stmt_run_to_close(ctx, src, tok);
  }
  return result;
}

// Copies the token's text into text_buf, the name of the frame it opens.
static const char* token_frame_name(RunContext* ctx, const Token* tok) {
  lex_token_text(tok, ctx->text_buf, static_cast<int>(SCRATCH_SIZE - 1));
  return ctx->text_buf;
}

int16_t stmt_push_token_frame(RunContext* ctx, const Token* tok) {
  return run_push_frame(ctx, static_cast<int16_t>(tok->code), token_frame_name(ctx, tok));
}

// The later passes of a loop: each discards the loop frame's variables,
// re-evaluates the condition from the recording and replays the body, until
// the condition is false or a `break` set the frame's skip.
static void replay_loop(RunContext* ctx, ScopeFrame* loop, SourceBuffer* recording, bool block_form) {
  for (;;) {
    if (loop->variables != nullptr) sym_destroy_variables(&loop->variables);
    Token tok{nullptr, 0, TK_NAME};
    lex_step(ctx, recording, &tok);
    bool truth = false;
    if (!quick_condition(ctx, recording, &tok, &truth)) {
      const uint32_t first = recording->token_last;
      const uint32_t growths = recording->tokens != nullptr ? recording->tokens->growths : 0;
      truth = eval_condition(ctx, recording, &tok);
      quick_learn_condition(recording, first, growths);
    }
    if (!truth) return;
    if (block_form)
      tmpl_scan(ctx, recording, &tok);  // starts after the condition's `}`
    else
      stmt_run_list(ctx, recording, &tok);
    if (loop->skip != 0) return;
    lexc_rewind(recording);
  }
}

int16_t stmt_while(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode) {
  if (!stmt_enter_construct(ctx, src, tok, "while")) return 1;
  NestingLevel level = NestingLevel::adopt(ctx);
  [[maybe_unused]] const int recordings = recording_depth(src);
  ScopedFrame pushed(ctx, static_cast<int16_t>(tok->code), token_frame_name(ctx, tok));
  ScopeFrame* loop = ctx->scope;
  // Without a frame of its own the loop must not discard the enclosing
  // frame's variables: it is then read once as skipped text.
  int16_t outer_skip = loop->skip;
  if (!pushed.ok()) loop->skip = 1;

  lex_next(ctx, src, tok);
  bool recording = loop->skip == 0 && src_mark(src, tok) == 1;
  if (!eval_condition(ctx, src, tok)) {
    loop->skip = 1;
    if (recording) src_free(src_take_recording(src));
    recording = false;
  }

  const bool block_form = block_mode && tok->code == KW_RBRACE;
  int16_t result = 1;
  if (block_form) {
    tmpl_scan(ctx, src, tok);  // the first pass, from the file
    result = tok->code == KW_END ? 1 : 0;
  } else {
    stmt_run_list(ctx, src, tok);
    // End the recording before the terminator, which is read again below.
    if (tok->code != TK_END) src->cursor = const_cast<char*>(tok->begin);
  }
  SourceBuffer* rec = recording ? src_take_recording(src) : nullptr;
  assert(recording_depth(src) == recordings && "the loop's recording ends with the loop");
  if (rec && loop->skip == 0) replay_loop(ctx, loop, rec, block_form);
  src_free(rec);
  if (!block_form) lex_next(ctx, src, tok);

  if (pushed.ok())
    pushed.pop();
  else
    loop->skip = outer_skip;
  if (!block_form) {
    if (tok->code == KW_END) lex_next(ctx, src, tok);
    if (block_mode) stmt_run_to_close(ctx, src, tok);
  }
  return result;
}

}  // namespace quib
