// The run driver: sets up a RunContext with its root frame, the `rows`
// global and the keyword table, scans the whole script, and releases
// everything in a fixed order (frames, connection, error count, redirect,
// globals).
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/settings.h"
#include "db/db.h"
#include "driver/run.h"
#include "expr/lib_session.h"
#include "interp/autoescape.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

int16_t run_begin(RunContext* ctx, FILE* out, SqlHandle env, SymbolTable* request_vars, SymbolTable* globals) {
  // Made afresh in place: assigning a new context would first build one
  // (some 3 KiB) on this frame, below which the run's first calls go.
  ctx->~RunContext();
  new (ctx) RunContext{};
  if (run_push_frame(ctx, 0, "root") != 1) {
    sym_destroy_variables(&globals);
    return 0;
  }
  ctx->out = out;
  ctx->env_handle = env;
  ctx->request_vars = request_vars;
  ctx->empty_indicator = -1;
  ctx->limits = DEFAULT_LIMITS;
  run_apply_limits(ctx);
  ctx->scope->variables = globals;
  val_set_null(&ctx->env_value);
  esc_begin(ctx);

  // `rows` borrows the context's row-count text, empty until a SQL statement.
  ctx->rows_text[0] = '\0';
  if (globals) {
    if (auto* rows = static_cast<VariableEntry*>(sym_insert(globals, "rows"))) {
      rows->flags = 0;
      rows->value.indicator = 0;
      rows->value.type = VT_TEXT_REF;
      rows->value.payload.text = ctx->rows_text;
    }
  }
  return 1;
}

void run_finish(RunContext* ctx, SqlHandle given_env) {
  // Only the root is left after a normal scan; anything else is released
  // with its statement so no handle outlives the run.
  while (ctx->scope && ctx->scope->parent) {
    db_free_statement(ctx);
    run_pop_frame(ctx);
  }
  ScopeFrame* root = ctx->scope;
  SymbolTable* globals = root ? root->variables : nullptr;
  if (root) {
    db_free_statement(ctx);
    sym_destroy(root->procedures, proc_entry_release);
    free(root);
    ctx->scope = nullptr;
  }
  run_free_spare_frames(ctx);
  // The connect string may hold a password: wiped before it is freed.
  if (ctx->connect_string) explicit_bzero(ctx->connect_string, strlen(ctx->connect_string));
  free(ctx->connect_string);
  ctx->connect_string = nullptr;
  free(ctx->identifier_quote);
  ctx->identifier_quote = nullptr;
  ctx->identifier_quote_length = 0;
  if (given_env && ctx->env_handle == given_env) ctx->env_handle = nullptr;
  db_close(ctx);
  lib_session_release(ctx);
  if (ctx->error_count != 0) run_log("... %lu error(s) found\n", static_cast<unsigned long>(ctx->error_count));
  // The buffered rest of the page: a failure here is the run's too.
  (void)tmpl_flush(ctx);
  tmpl_close_redirect(ctx);
  if (!(ctx->settings && ctx->settings->exit_follows)) sym_destroy_variables(&globals);
  mem_set_limit(0);  // the limit was this run's
}

int run_script(FILE* out, SqlHandle env, SymbolTable* request_vars, SourceBuffer* script, SymbolTable* globals,
               const RunSettings* settings, const RunLimits& limits) {
  RunContext ctx;
  if (run_begin(&ctx, out, env, request_vars, globals) != 1) {
    run_log("Error: memory allocation failed\n");
    run_say("Error: memory allocation failed");
    return EXIT_RESOURCE_LIMIT;
  }
  ctx.settings = settings;
  if (settings) ctx.error_count = settings->request_errors;
  ctx.current_file = script;
  ctx.limits = limits;
  run_apply_limits(&ctx);
  src_next_line(script);
  tmpl_run_file(&ctx, script);
  run_finish(&ctx, env);
  return run_status(&ctx);
}

}  // namespace quib
