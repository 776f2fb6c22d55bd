// The header statements (see lib_http.h).
//
//   {header "Status", "303 See Other"}{header "Location", next}{header_end}
#include "expr/lib_http.h"

#include <cstdio>
#include <cstring>

#include "base/run.h"
#include "expr/expr.h"
#include "text/lex.h"
#include "values/value.h"

namespace quib {

bool lib_header_name_ok(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A byte of 128 or above equals no character in this list, so non-ASCII names are refused, as
    // are the blank and the colon that would end the name early.
    if (!alnum && !strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  return true;
}

bool lib_header_value_ok(const char* value) {
  if (!value) return false;
  for (const char* p = value; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The unsigned copy matters here: as a signed char, a UTF-8 byte such as 0xC3 would be
    // negative, fall below 0x20 and be refused.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Reads one expression as text; null when it is null.
static void read_text(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* value) {
  // The result of expr_eval is ignored, so the value must already be a defined null before it
  // runs.
  val_set_null(value);
  (void)expr_eval(ctx, src, tok, value);
  val_to_text(ctx, value);
}

int16_t lib_header(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);  // past `header`
  ScriptValue name, value;
  read_text(ctx, src, tok, &name);
  // Without a comma nothing else fills this value, yet it is tested and freed below.
  val_set_null(&value);
  bool has_value = tok->code == KW_COMMA;
  if (has_value) {
    lex_next(ctx, src, tok);
    read_text(ctx, src, tok, &value);
  }
  // Both expressions are read even in a skipped block, so that the token still moves past the
  // statement; only the reports and the output are held back.
  if (!ctx->scope->skip) {
    const char* n = val_is_null(&name) ? nullptr : name.payload.text;
    const char* v = val_is_null(&value) ? nullptr : value.payload.text;
    if (!has_value) {
      run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
      ctx->error_flag = 1;
    } else if (ctx->headers_ended || !lib_header_name_ok(n) || !lib_header_value_ok(v)) {
      run_report(ctx, src, n ? n : "null", MSG_BAD_HEADER);
      ctx->error_flag = 1;
    } else {
      fprintf(ctx->out, "%s: %s\n", n, v);
      ctx->error_flag = 0;
    }
  }
  val_free(&name);
  val_free(&value);
  return 1;
}

int16_t lib_header_end(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  // A second header_end writes nothing, and once the flag is set lib_header refuses further lines.
  if (!ctx->scope->skip && !ctx->headers_ended) {
    fputc('\n', ctx->out);
    ctx->headers_ended = 1;
  }
  return 1;
}

}  // namespace quib
