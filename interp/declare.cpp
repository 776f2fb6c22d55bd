// The statements that create or change variables: `var` with its six
// declarator forms, `set`, and `input`/`env`, which copy request and
// environment variables into script variables. A variable's type is fixed
// when it is declared; `set` converts to it and keeps an array's shape.
#include <cstdlib>
#include <cstring>

#include "base/run.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "interp/quick.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/decimal.h"
#include "values/value.h"

namespace quib {

constexpr int NAME_MAX_CHARS = static_cast<int>(SCRATCH_SIZE - 1);

uint16_t stmt_parse_type(RunContext* ctx, SourceBuffer* src, Token* tok) {
  lex_next(ctx, src, tok);
  uint16_t type = 0;
  switch (tok->code) {
    case KW_INT: type = VT_INT; break;
    case KW_FLOAT: type = VT_FLOAT; break;
    case KW_STRING: type = VT_TEXT; break;
    case KW_DATE: type = VT_DATE; break;
    case KW_TIME: type = VT_TIME; break;
    case KW_TIMESTAMP: type = VT_TIMESTAMP; break;
    case KW_BOOL: type = VT_BOOL; break;
    default: return 0;  // not a type: the token stays current
  }
  lex_next(ctx, src, tok);
  return type;
}

// A null of the given type: zero payload, indicator -1.
static void set_typed_null(ScriptValue* v, uint16_t type) {
  memset(v, 0, sizeof *v);
  v->type = type;
  v->indicator = -1;
}

enum class Subscript { None, Unsized, Sized, TooLarge };

// Reads an optional "[size]" after a declared name. A size that is null or
// negative makes the subscript unsized, without a report.
static Subscript read_subscript(RunContext* ctx, SourceBuffer* src, Token* tok, int64_t* size) {
  if (tok->code != KW_LBRACKET) return Subscript::None;
  lex_next(ctx, src, tok);
  if (tok->code == KW_RBRACKET) {
    lex_next(ctx, src, tok);
    return Subscript::Unsized;
  }
  ScriptValue n;
  val_set_null(&n);
  expr_eval(ctx, src, tok, &n);
  val_convert(ctx, &n, VT_INT);
  Subscript shape = Subscript::Unsized;
  if (!val_is_null(&n) && n.payload.integer >= 0) {
    shape = Subscript::Sized;
    *size = n.payload.integer;
  }
  val_free(&n);
  if (tok->code == KW_RBRACKET) lex_next(ctx, src, tok);
  return shape;
}

// Builds a declarator's value from the initializer v (the null value when
// there is none), which it consumes; the result goes to *out.
//   no subscript: v itself, or with a type its first scalar converted
//   []:  v split into an array (a scalar into one-character texts), with a
//        type as that many typed elements filled by conversion
//   [N]: N elements taken from v split into an array, the rest null; with
//        a type N typed nulls assigned from v with conversion
static void shape_value(RunContext* ctx, ScriptValue* v, uint16_t type, Subscript shape, int64_t size,
                        ScriptValue* out) {
  switch (shape) {
    case Subscript::None:
      if (type == 0) {
        val_raw_copy(out, v);
        return;
      }
      val_copy(out, val_deref(v));
      val_convert(ctx, out, type);
      break;
    case Subscript::Unsized:
      val_split_chars(ctx, v);
      if (type == 0 || v->type != VT_ARRAY) {
        val_raw_copy(out, v);
        return;
      }
      val_new_array(out, v->indicator, type);
      if (out->type == VT_ARRAY) val_assign(ctx, out, v);
      break;
    case Subscript::Sized:
      if (type == 0) {
        val_split_chars(ctx, v);
        val_new_array(out, size, VT_BOOL);  // VT_BOOL nulls are the null value
        if (out->type == VT_ARRAY && v->type == VT_ARRAY)
          for (int64_t i = 0; i < size && i < v->indicator; ++i)
            val_copy(&out->payload.elements[i], &v->payload.elements[i]);
      } else {
        val_new_array(out, size, type);
        if (out->type == VT_ARRAY) val_assign(ctx, out, v);
      }
      break;
    case Subscript::TooLarge:  // the variable is null
      break;
  }
  val_free(v);
}

// `var` [type] declarator {, declarator}, declarator = [name [[size]]] [= init].
void stmt_var(RunContext* ctx, SourceBuffer* src, Token* tok) {
  uint16_t type = stmt_parse_type(ctx, src, tok);
  for (;;) {
    char name[SCRATCH_SIZE];
    bool named = false;
    Subscript shape = Subscript::None;
    int64_t size = 0;
    if (tok->code == TK_NAME) {
      lex_token_text(tok, name, NAME_MAX_CHARS);
      named = true;
      lex_next(ctx, src, tok);
      shape = read_subscript(ctx, src, tok, &size);
      // More elements than the run may declare: a script error and a null
      // variable, where the block would otherwise take all memory.
      if (shape == Subscript::Sized && ctx->limits.array_elements > 0 && size > ctx->limits.array_elements) {
        run_report(ctx, src, name, MSG_INVALID_SUBSCRIPT);
        shape = Subscript::TooLarge;
      }
    }
    ScriptValue init;
    val_set_null(&init);
    if (tok->code == OP_EQ) expr_eval_list(ctx, src, tok, &init);
    ScriptValue value;
    val_set_null(&value);
    shape_value(ctx, &init, type, shape, size, &value);
    VariableEntry* entry = named ? var_declare(ctx, name) : nullptr;
    if (entry != nullptr)
      val_raw_copy(&entry->value, &value);  // the entry takes the storage
    else
      val_free(&value);
    if (tok->code != KW_COMMA) return;
    lex_next(ctx, src, tok);
  }
}

// `set` target [= value] {, target [= value]}. The value is evaluated even
// without a target (not found, read-only, or a skipping frame).
static void stmt_set_list(RunContext* ctx, SourceBuffer* src, Token* tok) {
  for (;;) {
    lex_step(ctx, src, tok);
    ScriptValue* target = nullptr;
    if (tok->code == TK_NAME)
      target = var_name_is_plain(src->cursor) ? var_lookup_plain(ctx, src, tok, 1) : var_lookup_writable(ctx, src, tok, 1);
    if (ctx->scope->skip != 0) target = nullptr;
    if (tok->code == OP_EQ) {
      ScriptValue value;
      val_set_null(&value);
      expr_eval_list(ctx, src, tok, &value);
      if (target != nullptr && (value.type == VT_INT || value.type == VT_FLOAT) && target->type == value.type)
        *target = value;  // val_assign's first case, without the call: nothing to release or convert
      else if (target != nullptr)
        val_assign(ctx, target, &value);
      val_free(&value);
    } else if (target != nullptr) {
      val_clear(target);  // null, keeping the type and the shape
    }
    if (tok->code != KW_COMMA) return;
  }
}

// A replayed statement of a simple shape runs from its prepared form
// (interp/quick.h) once the general path has read it once.
void stmt_set(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (src->tokens != nullptr && quick_set(ctx, src, tok)) return;
  stmt_set_general(ctx, src, tok);
}

void stmt_set_general(RunContext* ctx, SourceBuffer* src, Token* tok) {
  const QuickStart start = quick_start(src, tok, KW_SET);
  stmt_set_list(ctx, src, tok);
  quick_learn_set(src, start);
}

// Whether a request or environment value (a text, or an array of them)
// holds number text with a non-zero fraction ("4.9", not "4.0" or "4"),
// which an integer conversion would silently cut.
static bool has_fraction(const ScriptValue* v) {
  if (v->type == VT_ARRAY) {
    for (int64_t i = 0; v->payload.elements != nullptr && i < v->indicator; ++i)
      if (has_fraction(&v->payload.elements[i])) return true;
    return false;
  }
  if (!val_is_text_type(v->type) || val_is_null(v) || v->payload.text == nullptr) return false;
  // Digits alone, the commonest request number, have no fraction: no parse.
  const char* p = v->payload.text;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '\0') return false;
  char* digits = val_decimal_parse(v->payload.text);
  if (digits == nullptr) return false;
  const char* point = std::strchr(digits, DECIMAL_POINT);
  bool fraction = point != nullptr && std::strspn(point + 1, "0") != std::strlen(point + 1);
  std::free(digits);
  return fraction;
}

void var_declare_from(RunContext* ctx, SourceBuffer* src, Token* tok, uint16_t type, ValueSource lookup) {
  char name[SCRATCH_SIZE];
  bool named = false;
  const ScriptValue* found = nullptr;
  if (tok->code == TK_NAME) {
    lex_token_text(tok, name, NAME_MAX_CHARS);
    named = true;
    found = lookup(ctx, name);
    lex_next(ctx, src, tok);
  }
  ScriptValue fallback;
  if (tok->code == OP_EQ) {
    val_set_null(&fallback);
    expr_eval_list(ctx, src, tok, &fallback);
  } else {
    set_typed_null(&fallback, type != 0 ? type : VT_TEXT);
  }
  VariableEntry* entry = named ? var_declare(ctx, name) : nullptr;
  if (entry != nullptr && found == nullptr) {
    val_copy(&entry->value, &fallback);
    if (type != 0) var_convert_all(ctx, &entry->value, type);  // a default leaves `error` alone
  }
  val_free(&fallback);
  if (entry != nullptr && found != nullptr) {
    val_copy(&entry->value, found);  // a borrowed environment text stays borrowed
    // An integer from number text with a fraction keeps its truncated value
    // but says it lost something.
    // The statement cleared `error`; any declarator that fails sets it, and
    // a later one that succeeds does not clear it again.
    bool cut = type == VT_INT && has_fraction(&entry->value);
    if (type != 0 && (var_convert_all(ctx, &entry->value, type) == 0 || cut)) ctx->error_flag = 1;
  }
}

// `input` and `env` share their form: [type] name [= default] {, ...}.
static void declare_list(RunContext* ctx, SourceBuffer* src, Token* tok, ValueSource lookup) {
  // A statement that is not run leaves `error` as it was.
  if (ctx->scope->skip == 0) ctx->error_flag = 0;
  uint16_t type = stmt_parse_type(ctx, src, tok);
  for (;;) {
    var_declare_from(ctx, src, tok, type, lookup);
    if (tok->code != KW_COMMA) return;
    lex_next(ctx, src, tok);
  }
}

void stmt_input(RunContext* ctx, SourceBuffer* src, Token* tok) { declare_list(ctx, src, tok, request_lookup); }

void stmt_env(RunContext* ctx, SourceBuffer* src, Token* tok) { declare_list(ctx, src, tok, env_lookup); }

}  // namespace quib
