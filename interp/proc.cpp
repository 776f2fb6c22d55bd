// Procedures: `proc` records a named piece of script (block form: template
// text up to `{ end }`; statement form: statements up to `end` or the
// directive's `}`) into the current frame's procedure table, and `call`
// replays a private copy of that recording in two fresh frames — the call
// frame, named after the procedure, holding the parameters, and an unnamed
// body frame for the body's own declarations. Plain variable arguments are
// bound by reference, everything else by value. Names in the body resolve
// dynamically through the caller's frames.
#include <cstdlib>
#include <cstring>

#include "base/owners.h"
#include "base/run.h"
#include "expr/expr.h"
#include "expr/library.h"
#include "interp/interp.h"
#include "interp/lookup.h"
#include "interp/nesting.h"
#include "interp/quick.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

constexpr int NAME_MAX_CHARS = static_cast<int>(SCRATCH_SIZE - 1);

static bool is_terminator(uint16_t code) {
  return code == TK_END || code == KW_RBRACE || code == KW_END || code == KW_ELSE;
}

// The entry for the procedure named by the current token in the current
// frame: an existing one is emptied for the new definition. Null when the
// frame skips, the token is no name, or memory runs out.
static ProcEntry* definition_entry(RunContext* ctx, const Token* tok) {
  ScopeFrame* frame = ctx->scope;
  if (frame->skip != 0 || tok->code != TK_NAME) return nullptr;
  if (frame->procedures == nullptr) {
    frame->procedures = sym_create(PROC_PAYLOAD);
    if (frame->procedures == nullptr) return nullptr;
  }
  lex_token_text(tok, ctx->name_buf, NAME_MAX_CHARS);
  auto* entry = static_cast<ProcEntry*>(sym_find(frame->procedures, ctx->name_buf));
  if (entry != nullptr) {
    proc_entry_release(entry);
    entry->body_size = 0;
    entry->is_block = 0;
    ++entry->definitions;  // a call of the old body running now keeps its copy to itself
    return entry;
  }
  return static_cast<ProcEntry*>(sym_insert(frame->procedures, ctx->name_buf));
}

// Appends the parameter name of the current token. When the list cannot
// grow, the procedure keeps no parameters at all (its names are freed).
static void add_parameter(ProcEntry* entry, const Token* tok) {
  if (entry->param_count == UINT16_MAX) return;  // the count field is 16 bits
  char* name = lex_token_dup(tok);
  if (name == nullptr) return;
  auto* grown = static_cast<char**>(realloc(entry->params, (entry->param_count + 1u) * sizeof(char*)));
  if (grown == nullptr) {
    free(name);
    for (uint16_t i = 0; i < entry->param_count; ++i) free(entry->params[i]);
    free(entry->params);
    entry->params = nullptr;
    entry->param_count = 0;
    entry->param_slots = 0;
    return;
  }
  entry->param_slots |= uint64_t{1} << sym_name_slot(name);
  grown[entry->param_count++] = name;
  entry->params = grown;
}

// "(a, b)": the parameter list; an empty place between commas is passed
// over, and any other token ends the list (the body begins there).
static void read_parameters(RunContext* ctx, SourceBuffer* src, Token* tok, ProcEntry* entry) {
  if (tok->code != KW_LPAREN) return;
  do {
    lex_next(ctx, src, tok);
    if (tok->code == TK_NAME) {
      if (entry != nullptr) add_parameter(entry, tok);
      lex_next(ctx, src, tok);
    }
  } while (tok->code == KW_COMMA);
  if (tok->code == KW_RPAREN) lex_next(ctx, src, tok);
}

int16_t stmt_proc(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode) {
  if (!stmt_enter_construct(ctx, src, tok, "proc")) return 1;
  NestingLevel level = NestingLevel::adopt(ctx);
  ScopeFrame* frame = ctx->scope;
  lex_next(ctx, src, tok);
  ProcEntry* entry = definition_entry(ctx, tok);
  // Past the name; a missing name is no reason to read beyond the directive.
  if (!is_terminator(tok->code)) lex_next(ctx, src, tok);
  read_parameters(ctx, src, tok, entry);

  bool recording = entry != nullptr && src_mark(src, tok) == 1;
  // The definition pass only reads the body: nothing runs or is reported.
  int16_t saved = frame->skip;
  frame->skip = 1;
  int16_t result = 1;
  const bool block_form = block_mode && tok->code == KW_RBRACE;
  if (block_form) {
    tmpl_scan(ctx, src, tok);
    result = tok->code == KW_END ? 1 : 0;
  } else {
    stmt_run_list(ctx, src, tok);  // the recording keeps the terminator
  }
  if (entry != nullptr) {
    entry->body = recording ? src_take_recording(src) : nullptr;
    entry->is_block = block_form ? 1 : 0;
  }
  if (!block_form && tok->code == KW_END) lex_next(ctx, src, tok);
  frame->skip = saved;
  if (entry != nullptr && entry->body != nullptr) entry->body_size = static_cast<int32_t>(entry->body->block_size);
  if (!block_form && block_mode) stmt_run_to_close(ctx, src, tok);
  return result;
}

// Looks the procedure up from `frame` outward, or in `frame` alone when the
// name was qualified.
static ProcEntry* find_procedure(ScopeFrame* frame, const char* name, bool qualified) {
  for (ScopeFrame* f = frame; f != nullptr; f = f->parent) {
    if (f->procedures != nullptr)
      if (auto* entry = static_cast<ProcEntry*>(sym_find(f->procedures, name))) return entry;
    if (qualified) break;
  }
  return nullptr;
}

// True when a '(' follows the name token just read, after blanks: only
// then may the name be a built-in's call.
static bool opens_call(const char* after) {
  while (text_is_space(*after)) ++after;
  return *after == '(';
}

// Reads one argument into `arg` (flags 0, null value on entry). A plain
// variable, not followed by an operator, is bound by reference; a name that
// starts a longer expression is evaluated on from its first scalar; a named
// built-in's call (html(x), length(x)) is an expression like any other.
static void read_argument(RunContext* ctx, SourceBuffer* src, Token* tok, VariableEntry* arg) {
  if (tok->code == KW_COMMA) return;  // an empty argument stays null
  if (tok->code != TK_NAME || (opens_call(src->cursor) && lib_function_at(ctx, src, tok) != nullptr)) {
    expr_eval(ctx, src, tok, &arg->value);
    return;
  }
  int16_t flags = 0;
  ScriptValue* variable =
      var_name_is_plain(src->cursor) ? var_lookup_plain(ctx, src, tok, 0, &flags) : var_lookup(ctx, src, tok, &flags);
  bool continues = lex_is_operator(tok->code) && tok->code != OP_NOT;
  if (variable != nullptr && !continues) {
    // The reference keeps the variable's flags: a read-only one stays so.
    arg->flags = static_cast<int16_t>(flags | VAR_REFERENCE);
    arg->value.type = VT_ARRAY;
    arg->value.indicator = 0;
    arg->value.payload.elements = variable;
    return;
  }
  if (variable != nullptr) val_copy(&arg->value, val_deref(variable));
  while (lex_is_operator(tok->code) && tok->code != OP_NOT) expr_apply(ctx, src, tok, &arg->value);
}

// Binds the arguments to the procedure's parameters in a new table. Surplus
// arguments are reported (when the procedure exists), evaluated and dropped.
// Returns the table (null without parameters or when memory ran out, in
// which case *ok is false).
static SymbolTable* bind_arguments(RunContext* ctx, SourceBuffer* src, Token* tok, ProcEntry* proc,
                                   bool paren, bool* ok) {
  SymbolTable* args = nullptr;
  bool more = paren;  // the opening parenthesis promises a first argument
  if (proc != nullptr && proc->param_count > 0) {
    // The last call's table holds every parameter once, each null: its
    // entries are found instead of made.
    const bool reused = proc->spare_args != nullptr;
    args = reused ? proc->spare_args : sym_create(VARIABLE_PAYLOAD);
    proc->spare_args = nullptr;
    if (args == nullptr) *ok = false;
    for (uint16_t i = 0; i < proc->param_count; ++i) {
      VariableEntry* slot = nullptr;
      if (args != nullptr && reused)  // a kept table of one parameter holds just it
        slot = static_cast<VariableEntry*>(proc->param_count == 1 ? sym_sole_entry(args) : sym_find(args, proc->params[i]));
      else if (args != nullptr)
        slot = static_cast<VariableEntry*>(sym_insert(args, proc->params[i]));
      VariableEntry arg;
      arg.flags = 0;
      val_set_null(&arg.value);
      if (more) {
        read_argument(ctx, src, tok, &arg);
        more = tok->code == KW_COMMA;
        if (more) lex_next(ctx, src, tok);
      }
      if (slot != nullptr)
        *slot = arg;  // a repeated parameter name got no slot
      else if (!(arg.flags & VAR_REFERENCE))
        val_free(&arg.value);
    }
  }
  if (paren && tok->code != KW_RPAREN && tok->code != KW_RBRACE && tok->code != TK_END) {
    if (proc != nullptr) run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
    src->cursor = const_cast<char*>(tok->begin);
    do {
      lex_next(ctx, src, tok);
      ScriptValue surplus;
      val_set_null(&surplus);
      expr_eval(ctx, src, tok, &surplus);
      val_free(&surplus);
    } while (tok->code == KW_COMMA);
  }
  if (paren && tok->code == KW_RPAREN) lex_step(ctx, src, tok);
  return args;
}

// A private copy of the procedure's body for one call: the copy the last
// finished call left, positioned at its start again, or a new one (a call
// inside a call, or the first call). Null when memory runs out.
static SourceBuffer* take_copy(ProcEntry* proc) {
  SourceBuffer* copy = proc->spare;
  if (copy == nullptr) return src_clone(proc->body);  // one block, one copy
  proc->spare = nullptr;
  lexc_rewind(copy);
  return copy;
}

// Gives a call's copy back: kept for the next call when the procedure was
// not defined anew meanwhile, nothing still records from it and no copy is
// kept yet; freed otherwise.
static void give_back(ProcEntry* proc, SourceBuffer* copy, uint32_t definitions) {
  if (proc->definitions == definitions && proc->spare == nullptr && copy->recorder == nullptr)
    proc->spare = copy;
  else
    src_free(copy);
}

// sym_touch_names for a table of the procedure's parameters, from the
// slots of their names: no walk of the table, and no name read. A memo
// needs its counter changed, by any amount.
static void touch_parameters(const ProcEntry* proc) {
  static_assert(SYM_CHANGE_SLOTS <= 64, "a bit for each slot");
  for (uint64_t slots = proc->param_slots; slots != 0; slots &= slots - 1) ++sym_changes[__builtin_ctzll(slots)];
}

// Keeps the call frame's parameter table for the next call, its values
// released, when it holds just the parameters (no name repeated), the
// procedure was not defined anew meanwhile and no table is kept yet;
// otherwise the frame's pop destroys it as before. Either way the names
// leave the frame, which their change counters must show.
static void keep_args(RunContext* ctx, ProcEntry* proc, uint32_t definitions) {
  SymbolTable* args = ctx->scope->variables;
  if (args == nullptr || args->count != proc->param_count || proc->definitions != definitions ||
      proc->spare_args != nullptr)
    return;
  for (uint16_t i = 0; i < proc->param_count; ++i) {
    // The call frame's table gets only the parameters' names, so one entry
    // for one parameter is that parameter's.
    auto* entry = static_cast<VariableEntry*>(proc->param_count == 1 ? sym_sole_entry(args)
                                                                      : sym_find(args, proc->params[i]));
    if (entry == nullptr) return;  // not the parameters' table after all
    var_entry_release(entry);
    entry->flags = 0;
    val_set_null(&entry->value);
  }
  touch_parameters(proc);  // the table holds just these names
  ctx->scope->variables = nullptr;
  proc->spare_args = args;
}

// Runs one call of `proc` on a private copy of its body. The call frame
// takes over *args. Nothing runs when memory for the copy or the frames
// runs out, or when the nesting limit is reached. The entry outlives the
// call: it lives in the table of a frame enclosing the call.
static void run_body(RunContext* ctx, const SourceBuffer* src, ProcEntry* proc, const char* name,
                     SymbolTable** args) {
  if (proc->body == nullptr) return;  // the recording was lost when it was made
  NestingLevel level(ctx, src, name);
  if (!level.ok()) return;
  const uint32_t definitions = proc->definitions;
  SourceBuffer* copy = take_copy(proc);
  if (copy != nullptr) {
    ScopedFrame call_frame(ctx, KW_CALL, name);
    if (call_frame.ok()) {
      ctx->scope->variables = *args;  // the frame owns the parameters now
      *args = nullptr;
      touch_parameters(proc);  // the parameters' names, all the table holds, resolve here from now on
      ScopedFrame body_frame(ctx, 0, "");
      if (body_frame.ok()) {
        Token tok{nullptr, 0, TK_NAME};
        if (proc->is_block == 1) {
          tmpl_scan(ctx, copy, &tok);
        } else {
          lex_next(ctx, copy, &tok);
          stmt_run_list(ctx, copy, &tok);
        }
      }
    }
    if (call_frame.ok()) keep_args(ctx, proc, definitions);
    give_back(proc, copy, definitions);  // after both frames are gone
  }
}

// True when no '.' (a qualifier), comment or line end follows the name
// token just read after blanks: the name is the procedure's own.
static bool name_is_unqualified(const char* after) {
  while (text_is_space(*after)) ++after;
  return *after != '.' && *after != '{' && *after != '\0';
}

// The procedure a call's name token names, and its text in `name`
// (SCRATCH_SIZE bytes), with the token after the name current. A replayed
// name keeps where it found its procedure, under the rule of a variable's
// memo (interp/vars.cpp): procedure tables count their names' changes
// alike; while it holds, the name is only copied. Null when no procedure
// is found.
static ProcEntry* call_target(RunContext* ctx, SourceBuffer* src, Token* tok, char* name) {
  LexCacheEntry* memo = lexc_name_entry(src, tok);
  if (memo != nullptr && name_is_unqualified(src->cursor)) {
    if (auto* proc = static_cast<ProcEntry*>(lexc_memo(memo, LEXC_MEMO_PROCEDURE, sym_changes))) {
      lex_token_text(tok, name, NAME_MAX_CHARS);
      lex_step(ctx, src, tok);
      return proc;
    }
  }
  int16_t qualified = 0;
  const LexCacheEntry* slots = memo != nullptr ? src->tokens->slots : nullptr;
  ScopeFrame* frame = var_resolve_scope(ctx, src, tok, &qualified);
  if (memo != nullptr && (qualified || src->tokens->slots != slots)) memo = nullptr;
  // A local copy: name_buf is overwritten while the arguments are read.
  text_copy(name, SCRATCH_SIZE, ctx->name_buf, strlen(ctx->name_buf));
  ProcEntry* proc = frame != nullptr ? find_procedure(frame, name, qualified != 0) : nullptr;
  if (memo != nullptr && proc != nullptr) {
    size_t slot = sym_name_slot(name);
    memo->memo_counter = static_cast<uint16_t>(slot);
    memo->memo_kind = LEXC_MEMO_PROCEDURE;
    memo->memo_changes = sym_changes[slot];
    memo->memo_entry = proc;
  }
  return proc;
}

// A replayed `call NAME ( VARIABLE )` closed by its `}`, from its form
// (quick.h): what the general path does when the name's memo holds
// its procedure, the procedure has one parameter and a kept table for it,
// and the variable's memo holds: the argument is bound by reference, the
// `}` is made current and the body runs. False, nothing changed, otherwise.
bool quick_call(RunContext* ctx, SourceBuffer* src, Token* tok) {
  const LexQuick* q = quick_form_at(ctx, src, tok, KW_CALL);
  if (q == nullptr || ctx->scope->skip != 0) return false;
  LexCacheEntry* slots = src->tokens->slots;
  const LexCacheEntry* named = &slots[q->target - 1];
  auto* proc = static_cast<ProcEntry*>(lexc_memo(named, LEXC_MEMO_PROCEDURE, sym_changes));
  if (proc == nullptr || proc->param_count != 1 || proc->spare_args == nullptr) return false;
  auto* slot = static_cast<VariableEntry*>(sym_sole_entry(proc->spare_args));
  int16_t flags = 0;
  ScriptValue* variable = quick_named(ctx, slots, q->left, &flags);
  if (slot == nullptr || variable == nullptr) return false;
  // The text the general path copies from the name token: the memo holds
  // a procedure found under exactly that text, which its table keeps.
  const char* name = sym_proc_name(proc);
  SymbolTable* args = proc->spare_args;
  proc->spare_args = nullptr;
  // read_argument's reference, the read-only flag kept.
  VariableEntry arg;
  arg.flags = static_cast<int16_t>(flags | VAR_REFERENCE);
  val_set_null(&arg.value);
  arg.value.type = VT_ARRAY;
  arg.value.indicator = 0;
  arg.value.payload.elements = variable;
  *slot = arg;
  quick_take_close(src, slots, q->close, tok);
  run_body(ctx, src, proc, name, &args);
  if (args != nullptr) sym_destroy_variables(&args);
  return true;
}

static void call_general(RunContext* ctx, SourceBuffer* src, Token* tok) {
  lex_step(ctx, src, tok);
  if (tok->code != TK_NAME) return;
  // Held on the stack so that no failed allocation can leave the arguments
  // unread (they would then run as an expression statement).
  char name[SCRATCH_SIZE];
  ProcEntry* proc = call_target(ctx, src, tok, name);
  bool paren = tok->code == KW_LPAREN;
  if (paren) lex_step(ctx, src, tok);
  if (proc == nullptr) run_report(ctx, src, name, MSG_UNDEFINED_NAME);
  bool ok = true;
  SymbolTable* args = bind_arguments(ctx, src, tok, proc, paren, &ok);
  if (proc != nullptr && ok && ctx->scope->skip == 0) run_body(ctx, src, proc, name, &args);
  if (args != nullptr) sym_destroy_variables(&args);  // references in it release nothing
}

void stmt_call(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (src->tokens != nullptr && quick_call(ctx, src, tok)) return;
  stmt_call_general(ctx, src, tok);
}

void stmt_call_general(RunContext* ctx, SourceBuffer* src, Token* tok) {
  const QuickStart start = quick_start(src, tok, KW_CALL);
  call_general(ctx, src, tok);
  quick_learn_call(src, start);
}

}  // namespace quib
