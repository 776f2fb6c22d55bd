// The template scanner: copies the text outside directives to the page and
// hands each directive to the statement its first token names. Block
// statements call tmpl_scan again for their bodies; the scan returns at an
// `end` or `else` directive, or at the end of the input.
//
// Text is written in chunks straight from the source's line buffer: from the
// cursor to the next '{' or the line end; nothing is copied per chunk.
#include <cerrno>
#include <climits>
#include <cstring>

#include "db/db.h"
#include "expr/library.h"
#include "base/paths.h"
#include "base/owners.h"
#include "base/ctype.h"
#include "base/run.h"
#include "base/settings.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "values/value.h"

namespace quib {

// Puts the cursor back on the token that ended an expression and finishes
// the directive there; the token becomes TK_END when the input ended.
static void finish_directive(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (tok->code != TK_END && tok->begin) src->cursor = const_cast<char*>(tok->begin);
  if (!lex_skip_directive(ctx, src)) tok->code = TK_END;
}

// A site that confines files (QUIB_CONFINE_FILES) lets `include` and
// `output` name only files that resolve inside the script root; anything
// else is refused with a report and sets error.
static bool confined_out(RunContext* ctx, SourceBuffer* src, const char* name, bool creating) {
  const RunSettings* s = ctx->settings;
  if (!s || !s->confine_files) return false;
  char resolved[PATH_MAX];
  const char* root = s->script_root ? s->script_root : "";
  if (creating ? path_target_under(name, root) : path_resolve_under(name, root, resolved)) return false;
  ctx->error_flag = 1;
  run_report(ctx, src, name, MSG_REFUSED);
  return true;
}

// {include expression}: runs another script file with the same frames and
// output, at most MAX_INCLUDE_DEPTH at once.
// The buffer of an included file: over the bytes the run kept from its first
// include of that name (base/include_files.h), or over the file, whose bytes
// are kept when they may be. Null when it does not open.
static SourceBuffer* open_include(RunContext* ctx, const char* path) {
  const IncludeFile* kept = ctx->include_files.find(path);
  if (kept == nullptr) {
    FILE* f = src_open_file(path);
    if (f == nullptr) return nullptr;
    kept = ctx->include_files.keep(path, f);
    if (kept == nullptr) {
      // Not kept: read from the file after all, from its start.
      fclose(f);
      f = src_open_file(path);
      return f != nullptr ? src_open_stream(f, path, SCRIPT_LINE_SIZE) : nullptr;
    }
    fclose(f);
  }
  FILE* stream = include_stream(kept);
  return stream != nullptr ? src_open_stream(stream, path, SCRIPT_LINE_SIZE) : nullptr;
}

[[gnu::noinline]] static void run_include(RunContext* ctx, SourceBuffer* src, Token* tok) {
  lex_next(ctx, src, tok);
  TempValue name;
  (void)expr_eval(ctx, src, tok, name.get());
  val_to_text(ctx, name.get());
  const char* path = name->payload.text;
  if (!ctx->scope->skip && name->indicator >= 0 && path && ctx->include_depth < MAX_INCLUDE_DEPTH &&
      !confined_out(ctx, src, path, false)) {
    bool refused = ctx->sandboxed && path[0] == '/';  // a sandboxed run reads only relative names
    if (SourceOwner file{refused ? nullptr : open_include(ctx, path)}) {
      NestingLevel level(ctx, src, path);
      if (level.ok()) {
        ctx->include_depth++;
        const SourceBuffer* outer = ctx->current_file;
        ctx->current_file = file.get();
        if (src_next_line(file.get())) tmpl_run_file(ctx, file.get());
        ctx->current_file = outer;
        ctx->include_depth--;
      }
    } else {
      run_report(ctx, src, path, MSG_INCLUDE_OPEN);
    }
  }
  finish_directive(ctx, src, tok);
}

// {output expression} sends the page to a file from here on; {output} sends
// it back to standard output.
[[gnu::noinline]] static void run_output(RunContext* ctx, SourceBuffer* src, Token* tok) {
  lex_next(ctx, src, tok);
  ScriptValue name;
  val_set_null(&name);
  bool evaluated = false;
  if (tok->code != KW_RBRACE) {
    evaluated = expr_eval(ctx, src, tok, &name) == 1;
    if (evaluated) val_to_text(ctx, &name);
  }
  if (!ctx->scope->skip && ctx->sandboxed) {
    ctx->error_flag = 1;  // a sandboxed run writes no file
  } else if (!ctx->scope->skip && !(evaluated && name.indicator < 0) && !run_stopped(ctx)) {
    tmpl_close_redirect(ctx);
    // A file that cannot be created leaves the page on standard output and
    // sets `error`.
    if (evaluated && name.payload.text && !confined_out(ctx, src, name.payload.text, true)) {
      ctx->include_files.clear();  // the file written may be one the run included
      ctx->redirect = fopen(name.payload.text, "w");
      if (!ctx->redirect) {
        ctx->error_flag = 1;
        run_log_escaped("Error: unable to open output file \"%s\": %s\n", name.payload.text, strerror(errno));
      }
    }
  }
  val_free(&name);
  finish_directive(ctx, src, tok);
}

// A directive whose first token is a name followed by ':' may be a named
// query "q: select ...". `named` tells whether a ':' follows; `st` is the
// library statement the name stands for (null: none), both as dispatch
// found them. Returns false when the scan must return.
[[gnu::noinline]] static bool run_named_query(RunContext* ctx, SourceBuffer* src, Token* tok);

static bool run_named(RunContext* ctx, SourceBuffer* src, Token* tok, bool named, const LibraryStatement* st) {
  if (!named) {
    if (st != nullptr && st->opens_block) return st->run(ctx, src, tok, 1) != 0;
    if (st == nullptr)
      stmt_run_name_to_close(ctx, src, tok);
    else
      stmt_run_to_close(ctx, src, tok);
    return true;
  }
  return run_named_query(ctx, src, tok);
}

// run_named for a name followed by ':'.
static bool run_named_query(RunContext* ctx, SourceBuffer* src, Token* tok) {
  char name[SCRATCH_SIZE];
  lex_token_text(tok, name, SCRATCH_SIZE - 1);
  lex_next(ctx, src, tok);  // the ':'
  lex_next(ctx, src, tok);
  if (tok->code == KW_COLON || tok->code == KW_SELECT || tok->code == KW_EXECUTE)
    return db_query_block(ctx, src, tok, name) != 0;
  if (tok->code == TK_NAME && lex_token_view(*tok) == "sql" && lib_name_is_free(ctx, "sql"))
    return db_sql_block(ctx, src, tok, name) != 0;  // "q: sql ..."
  stmt_run_to_close(ctx, src, tok);
  return true;
}

// The first word of a block directive, for the report of a block left open.
static const char* block_word(uint16_t code) {
  switch (code) {
    case KW_IF: return "if";
    case KW_WHILE: return "while";
    case KW_PROC: return "proc";
    case KW_SELECT: return "select";
    case KW_EXECUTE: return "execute";
    case KW_COLON: return ":";
    default: return nullptr;
  }
}

static bool dispatch_directive(RunContext* ctx, SourceBuffer* src, Token* tok, bool named,
                               const LibraryStatement* st);

// An `end` or `else` directive, its word current: '{end}' and '{ end }' end
// a block alike; the code (TK_END when the input ended) tells the caller.
static void end_directive(RunContext* ctx, SourceBuffer* src, Token* tok) {
  uint16_t code = tok->code;
  while (text_is_space(*src->cursor)) ++src->cursor;  // skip_blanks, inline
  if (*src->cursor == '}')
    ++src->cursor;  // lex_skip_directive's usual case
  else if (!lex_skip_directive(ctx, src))
    code = TK_END;
  tok->code = code;
}

// After a directive's first name: whether a ':' follows (a named query).
static bool names_query(const SourceBuffer* src) {
  const char* after = src->cursor;
  while (text_is_space(*after)) ++after;  // skip_blanks, inline
  return *after == ':';
}

// Runs the directive whose first token is current. Returns false when the
// scan must return to its caller (a block ended or the input ended). A
// block statement that returns at the end of its file was never closed:
// that is reported at the line where it opened (the page is unchanged).
static bool dispatch(RunContext* ctx, SourceBuffer* src, Token* tok) {
  const char* word = block_word(tok->code);
  char name[SCRATCH_SIZE];
  bool named = false;
  const LibraryStatement* st = nullptr;
  if (!word && tok->code == TK_NAME) {
    // A named query ("q: select ...") or a statement of the library that owns a block.
    named = names_query(src);
    if (!named) st = lib_statement_at(ctx, tok);
    if (named || (st != nullptr && st->opens_block)) {
      lex_token_text(tok, name, SCRATCH_SIZE - 1);
      word = name;
    }
  }
  uint32_t line = src->line_number;
  bool go_on = dispatch_directive(ctx, src, tok, named, st);
  if (!go_on && word && tok->code == TK_END) run_report_structure(ctx, src, line, word, MSG_BLOCK_OPEN);
  return go_on;
}

static bool dispatch_directive(RunContext* ctx, SourceBuffer* src, Token* tok, bool named,
                               const LibraryStatement* st) {
  switch (tok->code) {
    case TK_END:
      return false;
    case KW_RBRACE:  // {} writes nothing
      return true;
    case TK_NAME:
      return run_named(ctx, src, tok, named, st);
    case KW_COLON:
    case KW_SELECT:
    case KW_EXECUTE:
      return db_query_block(ctx, src, tok, nullptr) != 0;
    case KW_UPDATE:
    case KW_INSERT:
    case KW_DELETE:
      (void)db_statement(ctx, src, tok, nullptr);
      db_free_statement(ctx);
      return true;
    case KW_IF:
      return stmt_if(ctx, src, tok, 1) != 0;
    case KW_WHILE:
      return stmt_while(ctx, src, tok, 1) != 0;
    case KW_PROC:
      return stmt_proc(ctx, src, tok, 1) != 0;
    case KW_END:
    case KW_ELSE:
      end_directive(ctx, src, tok);
      return false;
    case KW_INCLUDE:
      run_include(ctx, src, tok);
      return true;
    case KW_OUTPUT:
      run_output(ctx, src, tok);
      return true;
    default:
      stmt_run_to_close(ctx, src, tok);
      return true;
  }
}

// The first '{' from `p` on, or the line's NUL (one search where a brace
// and then the line's length were two). Directives often follow each other
// or a blank: the first two bytes are looked at here, the rest by the C
// library.
static char* brace_or_end(char* p) {
  for (int i = 0; i < 2; ++i, ++p)
    if (*p == '{' || *p == '\0') return p;
  return strchrnul(p, '{');
}

void tmpl_scan(RunContext* ctx, SourceBuffer* src, Token* tok) {
  tok->code = TK_NAME;  // anything but TK_END
  char* chunk = src->cursor;
  char* search = chunk;
  for (;;) {
    if (run_poll(ctx)) {
      tok->code = TK_END;
      return;
    }
    char* brace = brace_or_end(search);
    if (*brace == '\0') {
      // The rest of the line; a final backslash joins it to the next line.
      size_t length = static_cast<size_t>(brace - chunk);
      bool joined = length > 0 && chunk[length - 1] == '\\';
      tmpl_write(ctx, chunk, joined ? length - 1 : length);
      src->cursor = chunk + length;
      if (!src_next_line(src)) {
        tok->code = TK_END;
        return;
      }
      if (!joined) tmpl_write(ctx, "\n", 1);
      chunk = search = src->cursor;
      continue;
    }
    if (brace != chunk) tmpl_write(ctx, chunk, static_cast<size_t>(brace - chunk));  // directives often touch
    if (brace[1] == '{') {  // "{{" writes one '{'
      chunk = brace + 1;
      search = brace + 2;
      continue;
    }
    if (brace[1] == '*') {  // a comment in the text
      src->cursor = brace;
      uint32_t line = src->line_number;  // reported where it starts
      if (!lex_skip_comment(src, 1)) {
        run_report_structure(ctx, src, line, "*}", MSG_COMMENT_OPEN);
        tok->code = TK_END;
        return;
      }
    } else {
      src->cursor = brace + 1;
      lex_step(ctx, src, tok);
      // The most frequent directives go where dispatch would send them,
      // without its other questions: set and call, which open no block; a
      // block's end; a name that is no library statement and starts no
      // named query (an expression).
      if (tok->code == KW_SET || tok->code == KW_CALL) {
        stmt_run_set_or_call_to_close(ctx, src, tok);
        if (tok->code == TK_END) return;
      } else if (tok->code == KW_END || tok->code == KW_ELSE) {
        end_directive(ctx, src, tok);
        return;
      } else if (tok->code == TK_NAME && !names_query(src) && lib_statement_at(ctx, tok) == nullptr) {
        stmt_run_name_to_close(ctx, src, tok);
        if (tok->code == TK_END) return;
      } else if (!dispatch(ctx, src, tok) || tok->code == TK_END) {
        return;
      }
    }
    chunk = search = src->cursor;
  }
}

// A scan of the whole file that stops at an `end` or `else` met that
// belongs to no block: reported, and the file goes on after it.
void tmpl_run_file(RunContext* ctx, SourceBuffer* src) {
  Token tok{};
  do {
    tmpl_scan(ctx, src, &tok);
    if (tok.code == KW_END || tok.code == KW_ELSE)
      run_report_structure(ctx, src, src->line_number, tok.code == KW_END ? "end" : "else", MSG_NO_BLOCK);
  } while (tok.code != TK_END);
  // Every construct takes the recording it started before it returns.
  assert(src->recorder == nullptr && "a recorder chain ends with the construct that began it");
}

}  // namespace quib
