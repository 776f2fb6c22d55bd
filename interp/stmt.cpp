// Statement dispatch: runs the statements of a directive one after another,
// writes the value of expression statements to the page, and holds the small
// statements `connect`, `shell` and `break`. The block statements live in
// control.cpp and proc.cpp, the declarations in declare.cpp.
#include <cstdio>
#include <cstdlib>

#include "db/db.h"
#include "base/owners.h"
#include "base/run.h"
#include "base/settings.h"
#include "expr/expr.h"
#include "expr/library.h"
#include "interp/autoescape.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "interp/nesting.h"
#include "interp/quick.h"
#include "base/ctype.h"
#include "text/lex.h"
#include "text/source.h"
#include "values/value.h"

namespace quib {

// An expression statement: evaluates the expression at the current token
// and writes its rendered text unless it is null. When the first token
// cannot begin an expression (already reported by the evaluator) that one
// token is skipped so the list makes progress.
static void run_expression(RunContext* ctx, SourceBuffer* src, Token* tok) {
  TempValue value;
  if (expr_eval(ctx, src, tok, value.get()) == 0) {
    lex_next(ctx, src, tok);
    return;
  }
  if (!val_is_null(value.get())) esc_write_value(ctx, src, value.get());
}

// Makes the end of the input current at the cursor: what a stopping run
// reads in place of its next token.
static inline void end_current(const SourceBuffer* src, Token* tok) {
  tok->begin = src->cursor;
  tok->length = 0;
  tok->code = TK_END;
}

uint16_t stmt_run_list(RunContext* ctx, SourceBuffer* src, Token* tok) {
  for (;;) {
    if (run_poll(ctx) && tok->code != TK_END) end_current(src, tok);  // a stopping run reads no more
    switch (tok->code) {
      case TK_END:      // terminators stay current for the caller
      case KW_RBRACE:
      case KW_END:
      case KW_ELSE:
        return tok->code;
      case KW_CONNECT: stmt_connect(ctx, src, tok); break;
      case KW_SET: stmt_set(ctx, src, tok); break;
      case KW_INPUT: stmt_input(ctx, src, tok); break;
      case KW_VAR: stmt_var(ctx, src, tok); break;
      case KW_BREAK: stmt_break(ctx, src, tok); break;
      case KW_IF: stmt_if(ctx, src, tok, 0); break;
      case KW_ENV: stmt_env(ctx, src, tok); break;
      case KW_WHILE: stmt_while(ctx, src, tok, 0); break;
      case KW_PROC: stmt_proc(ctx, src, tok, 0); break;
      case KW_CALL: stmt_call(ctx, src, tok); break;
      case KW_SHELL: stmt_shell(ctx, src, tok); break;
      case TK_NAME:
        if (const LibraryStatement* st = lib_statement_at(ctx, tok)) {
          st->run(ctx, src, tok, 0);
          break;
        }
        run_expression(ctx, src, tok);
        break;
      default: run_expression(ctx, src, tok); break;  // SQL keywords land here too
    }
  }
}

// The round of stmt_run_list after a directive's first statement, when
// that statement left the directive's `}` current: the round's poll, and
// the `}` (or the end of a stopping run) stays current. Anything else goes
// on through the whole list. Inline: it saves the list's calls on the most
// frequent directives.
[[gnu::always_inline]] static inline void close_after_first(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (tok->code != KW_RBRACE) {
    stmt_run_to_close(ctx, src, tok);
    return;
  }
  if (run_poll(ctx)) end_current(src, tok);
}

// The first round of stmt_run_list: true (the end made current) when the
// run stops.
[[gnu::always_inline]] static inline bool stopped_before_first(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (!run_poll(ctx)) return false;
  end_current(src, tok);
  return true;
}

// run_expression for an expression that starts with a name. A plain name
// (interp.h) is the primary expr_primary would read; when nothing follows
// it and its value holds no storage, the value is written where it is
// stored, which is what writing its copy would write.
static void run_name_expression(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (!var_name_is_plain(src->cursor)) {
    run_expression(ctx, src, tok);
    return;
  }
  const ScriptValue* stored = var_lookup_plain(ctx, src, tok, 0);  // reports an undefined name
  const ScriptValue* v = stored != nullptr ? val_deref(stored) : nullptr;
  const bool more = lex_is_operator(tok->code) && tok->code != OP_NOT;
  if (v != nullptr && !more && !val_holds_storage(v->type)) {
    if (!val_is_null(v)) esc_write_value(ctx, src, v);
    return;
  }
  TempValue value;
  if (v != nullptr) val_copy(value.get(), v);
  while (lex_is_operator(tok->code) && tok->code != OP_NOT) expr_apply(ctx, src, tok, value.get());
  if (!val_is_null(value.get())) esc_write_value(ctx, src, value.get());
}

void stmt_run_name_to_close(RunContext* ctx, SourceBuffer* src, Token* tok) {
  // The first round of stmt_run_list, with its name case decided.
  if (stopped_before_first(ctx, src, tok)) return;
  run_name_expression(ctx, src, tok);
  close_after_first(ctx, src, tok);
}

void stmt_run_set_or_call_to_close(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (stopped_before_first(ctx, src, tok)) return;
  // Each from its prepared form when it has one (quick.h).
  if (tok->code == KW_SET) {
    if (src->tokens == nullptr || !quick_set(ctx, src, tok)) stmt_set_general(ctx, src, tok);
  } else if (src->tokens == nullptr || !quick_call(ctx, src, tok)) {
    stmt_call_general(ctx, src, tok);
  }
  close_after_first(ctx, src, tok);
}

void stmt_run_to_close(RunContext* ctx, SourceBuffer* src, Token* tok) {
  for (;;) {
    uint16_t code = stmt_run_list(ctx, src, tok);
    if (code == TK_END || code == KW_RBRACE) return;
    lex_next(ctx, src, tok);  // a stray `end` or `else` belongs to nothing here
  }
}

// Reads the expression after the statement keyword as owned text. The value
// is VT_TEXT with a text pointer, or null.
static void read_text_operand(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* value) {
  lex_next(ctx, src, tok);
  val_set_null(value);
  expr_eval(ctx, src, tok, value);
  val_to_text(ctx, value);
  if (value->type != VT_TEXT || value->payload.text == nullptr) val_free(value);
}

// `connect` expr: hands the connect string to the database layer, which
// takes ownership of the heap text (null when the expression is null).
// error_flag tells whether it failed; a skipping frame attempts nothing.
void stmt_connect(RunContext* ctx, SourceBuffer* src, Token* tok) {
  ScriptValue value;
  read_text_operand(ctx, src, tok, &value);
  if (ctx->scope->skip == 0 && ctx->sandboxed) {
    ctx->error_flag = 1;  // a sandboxed run opens no data source
  } else if (ctx->scope->skip == 0) {
    char* text = val_is_null(&value) ? nullptr : value.payload.text;
    if (text) val_set_null(&value);  // ownership passes to db_connect_statement
    ctx->error_flag = db_connect_statement(ctx, src, text) == 0 ? 1 : 0;
  }
  val_free(&value);
}

static bool has_non_blank(const char* text) {
  for (; *text != '\0'; ++text)
    if (!text_is_space(*text)) return true;
  return false;
}

// Runs a command line through the command interpreter and copies what it
// writes on its standard output into the page, where the directive stands
// (never into an `output` file), whatever the page stream is: standard output
// of a CGI run or the connection of a FastCGI request. Returns the
// interpreter's status, nonzero when it could not be started.
static int run_command(RunContext* ctx, const char* command) {
  // Page text written so far must precede whatever the command prints; a
  // page that cannot be written stops the run before the command.
  if (!tmpl_flush(ctx)) return -1;
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) tmpl_write_page(ctx, chunk, n);
  return pclose(pipe);
}

// `shell` expr: runs the text as a command line (run_command) and sets
// error_flag from its status (nonzero, including a command that could not be
// started, is failure). A null or blank text only asks whether a command
// interpreter exists.
void stmt_shell(RunContext* ctx, SourceBuffer* src, Token* tok) {
  ScriptValue value;
  read_text_operand(ctx, src, tok, &value);
  if (ctx->scope->skip == 0 && ctx->sandboxed) {
    ctx->error_flag = 1;  // a sandboxed run starts no command
  } else if (ctx->scope->skip == 0) {
    if (ctx->settings && ctx->settings->shell_off) {
      // The site switched commands off (QUIB_SHELL=off): nothing runs.
      ctx->error_flag = 1;
      run_report(ctx, src, "shell", MSG_REFUSED);
    } else if (!val_is_null(&value) && has_non_blank(value.payload.text)) {
      ctx->error_flag = run_command(ctx, value.payload.text) != 0 ? 1 : 0;
      ctx->include_files.clear();  // the command may have written a file the run included
    } else {
      ctx->error_flag = std::system(nullptr) == 0 ? 1 : 0;
    }
  }
  val_free(&value);
}

// `break`: silences the rest of the current frame for good; base_skip keeps
// an enclosing `if` from switching it back on.
void stmt_break(RunContext* ctx, SourceBuffer* src, Token* tok) {
  lex_next(ctx, src, tok);
  ScopeFrame* frame = ctx->scope;
  if (frame->skip == 0) {
    frame->base_skip = 1;
    frame->skip = 1;
  }
}

}  // namespace quib
