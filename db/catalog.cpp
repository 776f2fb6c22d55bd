// The catalog pseudo-queries: "execute tables(...)" and its six siblings
// call an ODBC catalog function instead of running SQL, and the function's
// result set becomes the query's column variables, named as ODBC names the
// catalog columns. Arguments are quoted literals or ":variable"; an omitted
// argument is a null pointer, which ODBC reads as no restriction, except
// for the catalog: an omitted catalog means the connection's current one
// (MariaDB's driver would otherwise search every database of the server).
#include <cstring>

#include "db/db.h"
#include "db/odbc.h"
#include "db/session.h"
#include "expr/expr.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/source.h"

namespace quib {

enum class CatalogCall { tables, columns, procedures, procedure_columns, primary_keys, foreign_keys, statistics };

struct CatalogFunction {
  const char* name;
  int arg_count;  // arguments read from the script
  CatalogCall call;
};

constexpr int CATALOG_ARGS_MAX = 6;

static const CatalogFunction CATALOG_FUNCTIONS[] = {
    {"tables", 4, CatalogCall::tables},
    {"columns", 4, CatalogCall::columns},
    {"procedures", 3, CatalogCall::procedures},
    {"procedurecolumns", 4, CatalogCall::procedure_columns},
    {"primarykeys", 3, CatalogCall::primary_keys},
    {"foreignkeys", 6, CatalogCall::foreign_keys},
    {"statistics", 3, CatalogCall::statistics},
};

const CatalogFunction* db_catalog_lookup(const char* name) {
  if (!name) return nullptr;
  for (const CatalogFunction& row : CATALOG_FUNCTIONS)
    if (strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

static SQLCHAR* arg_text(ScriptValue* args, int i) { return reinterpret_cast<SQLCHAR*>(args[i].payload.text); }

// Fills an omitted catalog argument with the connection's current catalog on
// data sources whose driver reads a null catalog as every catalog of the
// server (MariaDB and MySQL). PostgreSQL and SQLite see only the current
// database anyway and get their arguments as written.
static void default_catalog(RunContext* ctx, ScriptValue* arg) {
  DbSession* db = db_session(ctx);
  if (!db || db->dbms != Dbms::mariadb || arg->payload.text || !ctx->connection_handle) return;
  char name[SCRATCH_SIZE] = {};
  SQLINTEGER length = 0;
  SQLRETURN rc = odbc().SQLGetConnectAttr(ctx->connection_handle, SQL_ATTR_CURRENT_CATALOG, name, SCRATCH_SIZE - 1,
                                          &length);
  if (!db_succeeded(rc) || name[0] == '\0') return;  // no database chosen: no restriction, as before
  name[SCRATCH_SIZE - 1] = '\0';
  char* text = text_dup(name);
  if (!text) return;
  arg->indicator = 0;
  arg->type = VT_TEXT;
  arg->payload.text = text;
}

// Calls the row's catalog function on the current frame's statement with
// the arguments' texts (null pointers for null arguments). 1 on success;
// 0 silently while skipping or without a statement.
int16_t db_catalog_exec(RunContext* ctx, const CatalogFunction* row, ScriptValue* args) {
  ScopeFrame* frame = ctx->scope;
  SQLHSTMT st = frame->statement_handle;
  if (frame->skip || !st || !row) return 0;
  default_catalog(ctx, &args[0]);
  if (row->call == CatalogCall::foreign_keys) default_catalog(ctx, &args[3]);
  SQLRETURN rc = SQL_ERROR;
  ScriptValue* a = args;
  switch (row->call) {
    case CatalogCall::tables:
      rc = odbc().SQLTables(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS, arg_text(a, 3),
                     SQL_NTS);
      break;
    case CatalogCall::columns:
      rc = odbc().SQLColumns(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS, arg_text(a, 3),
                      SQL_NTS);
      break;
    case CatalogCall::procedures:
      rc = odbc().SQLProcedures(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS);
      break;
    case CatalogCall::procedure_columns:
      rc = odbc().SQLProcedureColumns(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS,
                               arg_text(a, 3), SQL_NTS);
      break;
    case CatalogCall::primary_keys:
      rc = odbc().SQLPrimaryKeys(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS);
      break;
    case CatalogCall::foreign_keys:
      rc = odbc().SQLForeignKeys(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS,
                          arg_text(a, 3), SQL_NTS, arg_text(a, 4), SQL_NTS, arg_text(a, 5), SQL_NTS);
      break;
    case CatalogCall::statistics:
      rc = odbc().SQLStatistics(st, arg_text(a, 0), SQL_NTS, arg_text(a, 1), SQL_NTS, arg_text(a, 2), SQL_NTS, SQL_INDEX_ALL,
                         SQL_QUICK);
      break;
  }
  if (db_succeeded(rc)) db_bind_columns(ctx);
  db_report_handle(ctx, rc, SQL_HANDLE_STMT, st);
  return db_succeeded(rc) ? 1 : 0;
}

// One argument: a quoted literal, or ':' and a variable whose value's text
// is taken. Anything else leaves the argument null. Leaves the token after
// the argument current.
static void read_argument(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* arg) {
  if (tok->code == TK_QUOTED) {
    char* text = expr_text_literal(ctx, src, tok);
    if (text) {
      arg->indicator = 0;
      arg->type = VT_TEXT;
      arg->payload.text = text;
    }
  } else if (tok->code == KW_COLON) {
    lex_next(ctx, src, tok);
    ScriptValue* variable = var_lookup(ctx, src, tok, nullptr);
    if (variable) {
      val_copy(arg, val_deref(variable));
      val_to_text(ctx, arg);
    }
  }
  // Only a text can be passed: a null, or anything that would not turn into
  // text, restricts nothing.
  if (val_is_null(arg) || !val_is_text_type(arg->type) || !arg->payload.text) {
    val_free(arg);
    *arg = ScriptValue{};
  }
}

// Entered after "execute" became "call", with the cursor after it. When the
// next name is a catalog pseudo-query, reads its arguments up to the
// directive's closing brace (left for the caller), makes the call, sets
// error and returns 1. Otherwise puts the cursor back on that token, so the
// statement goes on as an ordinary call, and returns 0.
int16_t db_catalog_call(RunContext* ctx, SourceBuffer* src, Token* tok) {
  if (!lex_next_raw(src, tok)) return 0;
  const CatalogFunction* row = nullptr;
  if (tok->code == TK_NAME) {
    lex_token_text(tok, ctx->text_buf, SCRATCH_SIZE - 1);
    row = db_catalog_lookup(ctx->text_buf);
  }
  if (!row) {
    src->cursor = const_cast<char*>(tok->begin);
    return 0;
  }
  ScriptValue args[CATALOG_ARGS_MAX] = {};
  lex_next(ctx, src, tok);
  bool paren = tok->code == KW_LPAREN;
  if (paren) lex_next(ctx, src, tok);
  bool reading = paren;
  for (int i = 0; i < row->arg_count; ++i) {
    if (!reading) continue;
    read_argument(ctx, src, tok, &args[i]);
    reading = tok->code == KW_COMMA;
    if (reading) lex_next(ctx, src, tok);
  }
  if (paren && tok->code == KW_RPAREN) lex_next(ctx, src, tok);
  if (tok->code != TK_END && tok->begin) src->cursor = const_cast<char*>(tok->begin);
  if (tok->code != TK_END && lex_skip_directive(ctx, src)) src->cursor--;
  ctx->error_flag = db_catalog_exec(ctx, row, args) == 0 ? 1 : 0;
  for (ScriptValue& arg : args) val_free(&arg);
  return 1;
}

}  // namespace quib
