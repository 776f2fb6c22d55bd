// The tables of named built-in functions and statements, their lookup, and
// the call of a named function: argument reading, count check and dispatch.
// Each family of built-ins lives in a file of its own (lib_*.cpp) and adds
// one row per name here; the rows stay sorted by name, which a compile-time
// check enforces, so lookup is a binary search with nothing built per run.


#include "base/run.h"
#include "base/strings.h"
#include "db/db.h"
#include "expr/expr.h"
#include "expr/internal.h"
#include "expr/lib_check.h"
#include "expr/lib_core.h"
#include "expr/lib_date.h"
#include "expr/lib_http.h"
#include "expr/lib_match.h"
#include "expr/lib_number.h"
#include "expr/lib_password.h"
#include "expr/lib_random.h"
#include "expr/lib_request.h"
#include "expr/lib_session.h"
#include "expr/lib_text.h"
#include "expr/library.h"
#include "interp/autoescape.h"
#include "interp/upload.h"
#include "text/lex.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/value.h"
#include <algorithm>
#include <array>

namespace quib {

namespace {

// Made with std::to_array: the same table written `constexpr std::array
// FUNCTIONS = {...}` lands in writable data (.data.rel), function pointers
// a stray write could change, where this one is read-only once relocated.
constexpr auto FUNCTIONS = std::to_array<LibraryFunction>({
    LibraryFunction{"check_decimal", 1, 3, lib_check_decimal},
    LibraryFunction{"check_email", 1, 1, lib_check_email},
    LibraryFunction{"check_integer", 1, 3, lib_check_integer},
    LibraryFunction{"check_length", 1, 3, lib_check_length},
    LibraryFunction{"check_required", 1, 1, lib_check_required},
    LibraryFunction{"coalesce", 1, LIB_MAX_ARGS, lib_coalesce},
    LibraryFunction{"cookie", 1, 1, lib_cookie},
    LibraryFunction{"date_format", 1, 2, lib_date_format},
    LibraryFunction{"decimal", 1, 2, lib_decimal},
    LibraryFunction{"digits", 1, 2, lib_digits},
    LibraryFunction{"exists", 1, 1, lib_exists},
    LibraryFunction{"find", 2, 3, lib_find},
    LibraryFunction{"form_token", 0, 0, lib_form_token},
    LibraryFunction{"html", 1, 1, lib_html},
    LibraryFunction{"join", 1, 2, lib_join, true},
    LibraryFunction{"json", 1, 1, lib_json, true},
    LibraryFunction{"last_insert_id", 0, 0, db_last_insert_id},
    LibraryFunction{"length", 1, 1, lib_length},
    LibraryFunction{"lowercase", 1, 1, lib_lowercase},
    LibraryFunction{"lpad", 2, 3, lib_lpad},
    LibraryFunction{"ltrim", 1, 1, lib_ltrim},
    LibraryFunction{"match", 2, 2, lib_match},
    LibraryFunction{"matches", 2, 2, lib_matches},
    LibraryFunction{"password_hash", 1, 1, lib_password_hash},
    LibraryFunction{"password_needs_rehash", 1, 1, lib_password_needs_rehash},
    LibraryFunction{"password_verify", 2, 2, lib_password_verify},
    LibraryFunction{"random_token", 0, 1, lib_random_token},
    LibraryFunction{"raw", 1, 1, lib_raw},
    LibraryFunction{"replaceall", 3, 3, lib_replaceall},
    LibraryFunction{"rpad", 2, 3, lib_rpad},
    LibraryFunction{"rtrim", 1, 1, lib_rtrim},
    LibraryFunction{"session_get", 1, 1, lib_session_get},
    LibraryFunction{"session_is_new", 0, 0, lib_session_is_new},
    LibraryFunction{"set_cookie", 2, LIB_MAX_ARGS, lib_set_cookie},
    LibraryFunction{"shellquote", 1, 1, lib_shellquote},
    LibraryFunction{"split", 2, 2, lib_split},
    LibraryFunction{"substring", 2, 3, lib_substring},
    LibraryFunction{"trim", 1, 1, lib_trim},
    LibraryFunction{"uppercase", 1, 1, lib_uppercase},
    LibraryFunction{"url", 1, 1, lib_url},
});

constexpr auto STATEMENTS = std::to_array<LibraryStatement>({
    LibraryStatement{"autoescape", false, stmt_autoescape},
    LibraryStatement{"commit", false, db_commit_statement},
    LibraryStatement{"form_check", false, lib_form_check},
    LibraryStatement{"header", false, lib_header},
    LibraryStatement{"header_end", false, lib_header_end},
    LibraryStatement{"keep_upload", false, stmt_keep_upload},
    LibraryStatement{"rollback", false, db_rollback_statement},
    LibraryStatement{"session_end", false, lib_session_end},
    LibraryStatement{"session_renew", false, lib_session_renew},
    LibraryStatement{"session_set", false, lib_session_set},
    LibraryStatement{"session_start", false, lib_session_start},
    LibraryStatement{"sql", true, db_sql_statement},
    LibraryStatement{"transaction", true, db_transaction_block},
});

template <typename Table>
constexpr bool sorted_by_name(const Table& table) {
  for (size_t i = 1; i < table.size(); ++i)
    if (!(std::string_view(table[i - 1].name) < std::string_view(table[i].name))) return false;
  return true;
}
static_assert(sorted_by_name(FUNCTIONS), "FUNCTIONS must stay sorted by name, without duplicates");
static_assert(sorted_by_name(STATEMENTS), "STATEMENTS must stay sorted by name, without duplicates");

template <typename Table>
const typename Table::value_type* find_in(const Table& table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const auto& row, std::string_view n) { return std::string_view(row.name) < n; });
  return it != table.end() && std::string_view(it->name) == name ? &*it : nullptr;
}

// A name's token text, NUL-terminated for the symbol tables; names longer
// than the scratch size are no built-in's.
bool name_text(const Token* tok, char* out) {
  if (tok->length <= 0 || tok->length >= static_cast<int>(SCRATCH_SIZE)) return false;
  text_copy(out, SCRATCH_SIZE, tok->begin, static_cast<size_t>(tok->length));
  return true;
}

}  // namespace

const LibraryFunction* lib_find_function(std::string_view name) { return find_in(FUNCTIONS, name); }
// The first characters and the lengths (bit n: n characters) of the
// statements' names: a script's own names are met far more often than
// these, and most of them are passed over here without a search.
constexpr std::array<bool, 256> STATEMENT_FIRSTS = [] {
  std::array<bool, 256> firsts{};
  for (const auto& row : STATEMENTS) firsts[static_cast<unsigned char>(row.name[0])] = true;
  return firsts;
}();
constexpr uint64_t STATEMENT_LENGTHS = [] {
  uint64_t lengths = 0;
  for (const auto& row : STATEMENTS) lengths |= uint64_t{1} << std::string_view(row.name).size();
  return lengths;
}();
static_assert((STATEMENT_LENGTHS >> 63) == 0, "statement names stay shorter than 63 characters");

const LibraryStatement* lib_find_statement(std::string_view name) {
  if (name.empty() || name.size() > 62 || !((STATEMENT_LENGTHS >> name.size()) & 1) ||
      !STATEMENT_FIRSTS[static_cast<unsigned char>(name[0])])
    return nullptr;
  return find_in(STATEMENTS, name);
}

bool lib_name_is_free(const RunContext* ctx, std::string_view name) {
  char text[SCRATCH_SIZE];
  if (name.size() >= sizeof text) return false;
  text_copy(text, sizeof text, name.data(), name.size());
  for (const ScopeFrame* f = ctx->scope; f != nullptr; f = f->parent) {
    if (f->variables != nullptr && sym_find(f->variables, text) != nullptr) return false;
    if (f->procedures != nullptr && sym_find(f->procedures, text) != nullptr) return false;
  }
  return true;
}

const LibraryFunction* lib_function_at(const RunContext* ctx, const SourceBuffer* src, const Token* tok) {
  if (tok->code != TK_NAME || *expr_after_blanks(src->cursor) != '(') return nullptr;
  const LibraryFunction* fn = lib_find_function(lex_token_view(*tok));
  return fn != nullptr && lib_name_is_free(ctx, lex_token_view(*tok)) ? fn : nullptr;
}

// lib_statement_at past its quick refusal: a tail call, so that the names
// refused (nearly all) cost no saved registers.
[[gnu::noinline]] static const LibraryStatement* statement_if_free(const RunContext* ctx, const Token* tok,
                                                                   const LibraryStatement* st) {
  return lib_name_is_free(ctx, lex_token_view(*tok)) ? st : nullptr;
}

const LibraryStatement* lib_statement_at(const RunContext* ctx, const Token* tok) {
  if (tok->code != TK_NAME) return nullptr;
  const LibraryStatement* st = lib_find_statement(lex_token_view(*tok));
  if (st == nullptr) return nullptr;
  return statement_if_free(ctx, tok, st);
}

int16_t expr_call_library(RunContext* ctx, SourceBuffer* src, Token* tok, const LibraryFunction* fn,
                          ScriptValue* result) {
  char name[SCRATCH_SIZE];
  if (!name_text(tok, name)) name[0] = '\0';
  lex_next(ctx, src, tok);  // the name
  lex_next(ctx, src, tok);  // the '('
  ScriptValue args[LIB_MAX_ARGS];
  int count = 0;
  bool too_many = false;
  int16_t status = 1;
  if (tok->code != KW_RPAREN) {
    for (;;) {
      ScriptValue scratch;
      ScriptValue* target = count < LIB_MAX_ARGS ? &args[count] : &scratch;
      val_set_null(target);
      int16_t read = 1;
      if (fn->list_args) {
        // Read again as a list operand, which advances first: a whole array
        // variable or a braced list stays an array.
        src->cursor = const_cast<char*>(tok->begin);
        expr_list_operand(ctx, src, tok, target, true);
      } else {
        read = expr_eval(ctx, src, tok, target);
      }
      if (read != 1) {
        status = 0;  // reported by the evaluator; the token stays current
        if (target == &scratch) val_free(&scratch);
        break;
      }
      if (target == &scratch) {
        val_free(&scratch);
        too_many = true;
      } else {
        ++count;
      }
      if (tok->code != KW_COMMA) break;
      lex_next(ctx, src, tok);
    }
  }
  if (status == 1) {
    if (tok->code == KW_RPAREN) {
      lex_next(ctx, src, tok);
    } else {
      run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
      status = 0;
    }
  }
  result->type = 0;
  result->flags = 0;
  result->indicator = 0;
  if (status == 1 && (too_many || count < fn->min_args || count > fn->max_args)) {
    run_report(ctx, src, name, MSG_ARGUMENT_COUNT);
  } else if (status == 1 && ctx->scope->skip == 0) {
    fn->call(ctx, args, count, result);
  }
  for (int i = 0; i < count; ++i) val_free(&args[i]);
  if (result->type == 0) val_set_null(result);
  return status;
}

}  // namespace quib
