// The SQL directives. A statement's SQL is the script's own text, taken from
// a recording of the directive and edited while it is recorded:
//   :name{dir size}  becomes "?", bound in place to the script variable
//   `order date`     becomes the data source's quoted identifier
//   execute f(...)   becomes the call escape "{ call f(...) }"
// The pieces of the recording are joined with single blanks. No script
// value is ever pasted into the text: every value travels as a parameter.
//
// A query directive (select, execute, ":r = execute", each optionally named
// "q: ...") opens a block written once per fetched row: the first row while
// the body is read from the script, each further row by replaying the
// recorded body. update, insert and delete run on the current frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/odbc.h"
#include "db/session.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

// The largest size a marker may ask for: the largest text bound anywhere.
constexpr int32_t MARKER_SIZE_MAX = static_cast<int32_t>(TEXT_COLUMN_MAX - 1);

// One parameter bound so far, kept so that it can be bound again when its
// value's text storage moves.
struct BoundParam {
  ScriptValue* value;
  int16_t direction;
  int32_t size;
};

// State of one statement's assembly.
struct Assembly {
  RunContext* ctx;
  SourceBuffer* src;
  bool recording;      // the statement's text is being recorded
  bool skip;           // the current frame only parses
  bool returns_value;  // the directive began with ':' (a call's return value)
  int depth;           // braces opened inside the statement
  int markers;         // parameter markers read
  int params;          // parameters bound
  ScriptValue missing; // the null bound for a marker without a variable
  BoundParam* bound;   // the parameters bound, in order (heap, may be null)
  int bound_count;     // entries of `bound`: parameters 1 to bound_count
  bool no_growth;      // `bound` could not grow: text storage must not move
};

// Where the current token stands in the current line (the cursor at the end
// of the input).
static char* token_position(const SourceBuffer* src, const Token& t) {
  return t.code == TK_END || !t.begin ? src->cursor : const_cast<char*>(t.begin);
}

// Replaces the recorded text from `from` to `resume` (both in the current
// line) by `text`, and goes on reading at `resume`.
static void replace_text(Assembly& a, const char* from, const char* text, char* resume) {
  if (a.recording) {
    SourceBuffer* head = src_take_recording_upto(a.src, from);
    src_splice(a.src, head, text, resume);
  } else {
    a.src->cursor = resume;
  }
}

// Makes an owned text able to take an output of `size` characters: its
// storage grows to size + 1 bytes, the text unchanged (a missing text starts
// empty). False when memory runs out.
static bool grow_text(ScriptValue* value, int32_t size) {
  char* text = value->payload.text;
  size_t length = text ? strlen(text) : 0;
  if (text && length >= static_cast<size_t>(size)) return true;
  char* grown = static_cast<char*>(realloc(text, static_cast<size_t>(size) + 1));
  if (!grown) return false;
  if (!text) grown[0] = '\0';
  value->payload.text = grown;
  return true;
}

// Records parameter number a.params + 1. When the list cannot grow, no text
// may be grown from then on, because a move could not be followed.
static void remember_param(Assembly& a, ScriptValue* value, int16_t direction, int32_t size) {
  if (a.no_growth) return;
  auto* grown = static_cast<BoundParam*>(realloc(a.bound, sizeof(BoundParam) * static_cast<size_t>(a.params + 1)));
  if (!grown) {
    a.no_growth = true;
    return;
  }
  a.bound = grown;
  a.bound[a.params] = {value, direction, size};
  a.bound_count = a.params + 1;
}

// Makes the text of `value` able to take an output of `size` characters.
// The same variable may be marked more than once in a statement: its
// storage then never shrinks below a size asked for earlier, and when growing
// moves it, the earlier parameters are bound again to the new storage (the
// driver must never be left holding a freed buffer). Returns the size to
// bind: 0 when the storage could not be grown.
static int32_t prepare_output_text(Assembly& a, ScriptValue* value, int32_t size) {
  if (a.no_growth) return 0;
  int32_t earlier = 0;
  for (int i = 0; i < a.bound_count; ++i)
    if (a.bound[i].value == value && a.bound[i].size > earlier) earlier = a.bound[i].size;
  if (size <= earlier) return size;  // already grown to hold it
  char* before = value->payload.text;
  if (!grow_text(value, size)) return 0;
  if (value->payload.text != before)
    for (int i = 0; i < a.bound_count; ++i)
      if (a.bound[i].value == value)
        db_bind_parameter(a.ctx, i + 1, value, a.bound[i].direction, a.bound[i].size);
  return size;
}

// Binds the marker's variable as the next parameter. A missing variable (or
// an empty array) binds a null text for input only; a read-only variable (a
// result column) is never written by an output parameter, and its text is
// never regrown for a size: that buffer is where the column's own statement
// writes each fetched row.
static void bind_marker(Assembly& a, ScriptValue* variable, int16_t flags, int16_t direction, int32_t size) {
  ScriptValue* value = variable ? const_cast<ScriptValue*>(val_deref(variable)) : nullptr;
  if (!value || value == val_shared_null()) {
    value = &a.missing;
    direction = SQL_PARAM_INPUT;
  } else if (flags & VAR_READONLY) {
    direction = SQL_PARAM_INPUT;
    size = 0;
  }
  if (size > 0 && value->type == VT_TEXT) size = prepare_output_text(a, value, size);
  remember_param(a, value, direction, size);
  a.params++;
  db_bind_parameter(a.ctx, a.params, value, direction, size);
}

// The braces after a marker's variable: "{o}", "{io 40}". Entered on the
// "{"; leaves the token after the closing brace current. Braces that do not
// start with a direction word stay in the SQL text ("?{").
static void read_direction(Assembly& a, Token* t, int16_t* direction, int32_t* size, const char** replacement) {
  RunContext* ctx = a.ctx;
  lex_next(ctx, a.src, t);
  int16_t word = 0;
  if (t->code == TK_NAME) {
    lex_token_text(t, ctx->name_buf, SCRATCH_SIZE - 1);
    if (strcmp(ctx->name_buf, "i") == 0) word = SQL_PARAM_INPUT;
    else if (strcmp(ctx->name_buf, "o") == 0) word = SQL_PARAM_OUTPUT;
    else if (strcmp(ctx->name_buf, "io") == 0) word = SQL_PARAM_INPUT_OUTPUT;
  }
  if (!word) {
    *replacement = "?{";
    a.depth++;
    return;
  }
  *direction = word;
  lex_next(ctx, a.src, t);
  if (t->code != KW_RBRACE) {
    ScriptValue v;
    val_set_null(&v);
    (void)expr_eval(ctx, a.src, t, &v);
    val_convert(ctx, &v, VT_INT);
    if (!val_is_null(&v) && v.type == VT_INT && v.payload.integer > 0)
      *size = v.payload.integer < MARKER_SIZE_MAX ? v.payload.integer : MARKER_SIZE_MAX;
    val_free(&v);
    a.src->cursor = token_position(a.src, *t);
    (void)lex_skip_directive(ctx, a.src);
  }
  lex_next(ctx, a.src, t);
}

// A parameter marker, entered on its ':': reads the variable reference and
// the optional direction, binds the variable and puts "?" in its place.
static void read_marker(Assembly& a, Token* t) {
  RunContext* ctx = a.ctx;
  SourceBuffer* head = a.recording ? src_take_recording_upto(a.src, t->begin) : nullptr;
  bool first = a.markers++ == 0;
  lex_next(ctx, a.src, t);
  int16_t flags = 0;
  ScriptValue* variable = var_lookup(ctx, a.src, t, &flags);
  const char* replacement = "?";
  int32_t size = 0;
  int16_t direction = first && a.returns_value ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT;
  if (t->code == KW_LBRACE) read_direction(a, t, &direction, &size, &replacement);
  if (!a.skip) bind_marker(a, variable, flags, direction, size);
  char* resume = token_position(a.src, *t);
  if (a.recording) src_splice(a.src, head, replacement, resume);
  else a.src->cursor = resume;
}

// A backquoted name: the data source's identifier quote around the name,
// with a quote inside the name doubled so the identifier stays one.
static void quote_identifier(Assembly& a, const Token& t) {
  RunContext* ctx = a.ctx;
  const char* quote = ctx->identifier_quote ? ctx->identifier_quote : "";
  size_t q = ctx->identifier_quote ? static_cast<size_t>(ctx->identifier_quote_length) : 0;
  constexpr size_t room = SCRATCH_SIZE - 1;
  if (2 * q > room) q = 0;
  char name[SCRATCH_SIZE];
  lex_token_text(&t, name, static_cast<int>(room - 2 * q));
  char* out = ctx->text_buf;
  size_t used = text_copy(out, SCRATCH_SIZE, quote, q);
  for (const char* p = name; *p;) {
    bool is_quote = q > 0 && strncmp(p, quote, q) == 0;
    size_t take = is_quote ? q : 1;
    size_t need = is_quote ? 2 * q : 1;
    if (used + need + q > room) break;
    memcpy(out + used, p, take);
    used += take;
    if (is_quote) {
      memcpy(out + used, p, take);
      used += take;
    }
    p += take;
  }
  used += text_copy(out + used, SCRATCH_SIZE - used, quote, q);
  out[used] = '\0';
  replace_text(a, t.begin, out, const_cast<char*>(t.begin) + t.length);
}

// Joins the recorded pieces in place: each NUL between two pieces becomes
// one blank. Returns the text, which lives in the recording's block.
static char* join_pieces(SourceBuffer* recording) {
  char* text = src_text(recording);
  uint32_t stored = recording->stored;
  for (uint32_t i = 0; i + 1 < stored; ++i)
    if (text[i] == '\0') text[i] = ' ';
  if (stored > 0) text[stored - 1] = '\0';
  return text;
}

// Reads the statement's raw tokens up to the directive's closing brace
// (left for the caller to read), editing the recording on the way. Returns
// true when a catalog pseudo-query ran in place of the statement.
static bool read_statement(Assembly& a, bool call_form) {
  bool catalog_done = false;
  Token t{};
  while (lex_next_raw(a.src, &t)) {
    switch (t.code) {
      case TK_NAME:
        if (call_form && !a.skip && lex_token_view(t) == "execute") {
          replace_text(a, t.begin, "call", const_cast<char*>(t.begin) + t.length);
          if (!catalog_done && !a.returns_value) catalog_done = db_catalog_call(a.ctx, a.src, &t) != 0;
        }
        break;
      case TK_BACKQUOTED:
        if (!a.skip) quote_identifier(a, t);
        break;
      case TK_CHAR:
        if (t.begin[0] == ':' && t.begin[1] == ':') {
          a.src->cursor = const_cast<char*>(t.begin) + 2;  // "::" is a cast, never a marker
        } else if (t.begin[0] == ':') {
          read_marker(a, &t);
        } else if (t.begin[0] == '{') {
          a.depth++;
        } else if (t.begin[0] == '}') {
          if (a.depth == 0) {
            a.src->cursor = const_cast<char*>(t.begin);
            return catalog_done;
          }
          a.depth--;
        }
        break;
      default:  // literals, numbers: the text as written
        break;
    }
  }
  return catalog_done;
}

// Runs one SQL directive on the current frame, entered on its first token
// (select, update, insert, delete, execute or ':'); leaves the directive's
// closing brace current. Sets error, empty and rows. Returns 1 when the
// statement ran, 0 when it failed or the frame skips.
// `any`: the `sql` form, whose text starts at the cursor (after the word
// `sql`) and is sent as written, with no call escape.
static int16_t run_statement(RunContext* ctx, SourceBuffer* src, Token* tok, const char* cursor_name, bool any) {
  Assembly a{};
  a.ctx = ctx;
  a.src = src;
  a.skip = ctx->scope->skip != 0;
  a.returns_value = !any && tok->code == KW_COLON;
  val_set_null(&a.missing);
  a.missing.type = VT_TEXT_REF;  // a null of no particular SQL type
  a.missing.payload.text = nullptr;
  const bool call_form = !any && (a.returns_value || tok->code == KW_EXECUTE);
  if (!a.skip) db_note_place(ctx, src);
  a.recording = src_mark(src, any ? nullptr : tok) == 1;
  if (call_form) replace_text(a, tok->begin, "{", const_cast<char*>(tok->begin));

  (void)db_connect(ctx, nullptr);
  (void)db_alloc_statement(ctx);
  bool catalog_done = read_statement(a, call_form);
  if (call_form) replace_text(a, src->cursor, "}", src->cursor);

  SourceBuffer* recording = a.recording ? src_take_recording(src) : nullptr;
  if (!a.skip) {
    if (!catalog_done) {
      if (recording) (void)db_execute(ctx, join_pieces(recording), cursor_name);
      else ctx->error_flag = 1;  // no text: memory ran out
    }
    if (ctx->error_flag != 0) db_note_failure(ctx);
    int64_t count = ctx->error_flag == 0 ? db_row_count(ctx) : -1;
    if (ctx->error_flag == 0 && count >= 0) {
      ctx->empty_indicator = 0;
      ctx->empty_flag = count == 0 ? 1 : 0;
    } else {
      ctx->empty_flag = 0;
      ctx->empty_indicator = -1;
      count = -1;
    }
    char digits[24];  // rows_text holds 15 digits: a larger count is cut
    int n = snprintf(digits, sizeof digits, "%ld", static_cast<long>(count));
    text_copy(ctx->rows_text, sizeof ctx->rows_text, digits, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (recording) src_free(recording);
  free(a.bound);
  lex_next(ctx, src, tok);
  return !a.skip && ctx->error_flag == 0 ? 1 : 0;
}

int16_t db_statement(RunContext* ctx, SourceBuffer* src, Token* tok, const char* cursor_name) {
  return run_statement(ctx, src, tok, cursor_name, false);
}

// Passes over a directive that cannot run, to its closing brace, without
// effects or reports. 1 when the brace was found.
static int16_t pass_directive(SourceBuffer* src, Token* tok) {
  int depth = 0;
  while (lex_next_raw(src, tok)) {
    if (tok->code != TK_CHAR) continue;
    if (tok->begin[0] == '{') {
      depth++;
    } else if (tok->begin[0] == '}' && depth-- == 0) {
      tok->code = KW_RBRACE;
      return 1;
    }
  }
  return 0;
}

// Writes the rows after the first by replaying the recorded body, while
// rows come and no `break` ran.
static void replay_rows(RunContext* ctx, ScopeFrame* body_frame, SourceBuffer* body) {
  ctx->empty_flag = 0;
  while (db_fetch(ctx)) {
    sym_destroy_variables(&body_frame->variables);
    Token t{};
    tmpl_scan(ctx, body, &t);
    if (body_frame->skip) break;
    src_rewind(body);
  }
}

// A query directive and its block, entered on its first token (select,
// execute or ':'; for the `sql` form, the word `sql`); `name` (null:
// "query") names the query's frame and cursor. Pushes the query frame
// (statement and columns) and the body frame (the body's own variables),
// writes the body once per row, and leaves the token that ended the body
// current. A keyword query without a result set runs its body once; the
// `sql` form runs it only for rows. Returns 1 when the body ended with an
// `end` directive.
static int16_t run_query_block(RunContext* ctx, SourceBuffer* src, Token* tok, const char* name, bool any) {
  const char* frame_name = name ? name : "query";
  if (!run_enter(ctx, src, frame_name)) return pass_directive(src, tok);
  ScopedFrame query(ctx, any ? static_cast<int16_t>(KW_SELECT) : static_cast<int16_t>(tok->code), frame_name);
  if (!query.ok()) {
    run_leave(ctx);
    return pass_directive(src, tok);
  }
  ScopeFrame* query_frame = ctx->scope;
  bool recording = false;
  if (!run_statement(ctx, src, tok, any ? name : frame_name, any)) {
    query_frame->skip = 1;
  } else if (query_frame->variables) {
    if (db_fetch(ctx)) {
      recording = src_mark(src, tok) == 1;
      ctx->empty_indicator = 0;
    } else if (ctx->error_flag) {  // the first fetch failed: not known to be empty
      ctx->empty_flag = 0;
      ctx->empty_indicator = -1;
      query_frame->skip = 1;
    } else {
      ctx->empty_flag = 1;
      ctx->empty_indicator = 0;
      query_frame->skip = 1;
    }
  } else if (any) {
    query_frame->skip = 1;  // no rows came back: the body does not run
  }
  {
    ScopedFrame body(ctx, 0, "");
    if (!body.ok()) query_frame->skip = 1;  // no room for the body's frame: read it only
    ScopeFrame* body_frame = ctx->scope;
    tmpl_scan(ctx, src, tok);
    SourceBuffer* recorded = recording ? src_take_recording(src) : nullptr;
    if (recorded && !body_frame->skip) replay_rows(ctx, body_frame, recorded);
    if (recorded) src_free(recorded);
  }
  db_free_statement(ctx);
  query.pop();
  run_leave(ctx);
  return tok->code == KW_END ? 1 : 0;
}

int16_t db_query_block(RunContext* ctx, SourceBuffer* src, Token* tok, const char* name) {
  return run_query_block(ctx, src, tok, name, false);
}

int16_t db_sql_block(RunContext* ctx, SourceBuffer* src, Token* tok, const char* name) {
  return run_query_block(ctx, src, tok, name, true);
}

}  // namespace quib
