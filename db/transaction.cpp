// Transaction blocks: {transaction} ... {end} runs its body with the
// connection out of autocommit, then commits when no database operation in
// the body failed and rolls back when one did; `error` tells the page which
// (0 committed, 1 rolled back). A block nested in another takes a savepoint,
// so its failure undoes only its own work and leaves the outer block free to
// commit. {commit} and {rollback} end the work of the innermost block so far
// and let the block go on with a fresh transaction.
//
// While a block is open every statement runs on the transaction's
// connection (db_connect neither parks nor replaces it), so a statement in a
// query's row body commits or rolls back with the rest, and SQLite never
// waits on a lock its own connection holds. A run that ends inside a block
// rolls it back and logs it.
#include <cstdio>

#include "db/db.h"
#include "db/odbc.h"
#include "db/session.h"
#include "interp/interp.h"
#include "text/lex.h"
#include "text/source.h"

namespace quib {

// Runs a transaction-control statement (SAVEPOINT and its kin) on the
// current connection. `report`: log and count a failure.
static bool exec_control(RunContext* ctx, const char* sql, bool report) {
  SQLHSTMT statement = nullptr;
  if (!ctx->connection_handle ||
      !db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, ctx->connection_handle, &statement)))
    return false;
  SQLRETURN rc = odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  bool ok = db_succeeded(rc) || rc == SQL_NO_DATA;
  if (!ok && report) db_report_handle(ctx, rc, SQL_HANDLE_STMT, statement);
  (void)odbc().SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return ok;
}

static void savepoint_sql(char* out, size_t size, const char* verb, size_t level) {
  snprintf(out, size, "%s quib_savepoint_%zu", verb, level);
}

static bool set_autocommit(RunContext* ctx, bool on) {
  SQLRETURN rc = odbc().SQLSetConnectAttr(
      ctx->connection_handle, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
  if (!db_succeeded(rc)) db_report_handle(ctx, rc, SQL_HANDLE_DBC, ctx->connection_handle);
  return db_succeeded(rc);
}

// Ends the work of the innermost level so far: commits it (`commit` and
// nothing failed since the level began) or rolls it back. The level stays
// open. Returns true when the work was committed.
static bool end_work(RunContext* ctx, DbSession* db, bool commit) {
  TransactionLevel& level = db->transactions.back();
  bool failed = db->failures != level.failures_at_start;
  bool keep = commit && !failed;
  size_t depth = db->transactions.size();
  char sql[64];
  if (depth == 1) {
    SQLRETURN rc = odbc().SQLEndTran(SQL_HANDLE_DBC, ctx->connection_handle, keep ? SQL_COMMIT : SQL_ROLLBACK);
    if (!db_succeeded(rc)) {
      db_report_handle(ctx, rc, SQL_HANDLE_DBC, ctx->connection_handle);
      if (keep) {  // a commit the data source refused is undone, never half kept
        (void)odbc().SQLEndTran(SQL_HANDLE_DBC, ctx->connection_handle, SQL_ROLLBACK);
        keep = false;
      }
    }
  } else if (level.savepoint) {
    if (keep) {
      savepoint_sql(sql, sizeof sql, "RELEASE SAVEPOINT", depth);
      keep = exec_control(ctx, sql, true);
      savepoint_sql(sql, sizeof sql, "SAVEPOINT", depth);
      level.savepoint = exec_control(ctx, sql, true);
    } else {
      savepoint_sql(sql, sizeof sql, "ROLLBACK TO SAVEPOINT", depth);
      (void)exec_control(ctx, sql, true);
    }
  } else if (!keep) {
    // Without a savepoint a nested level cannot undo its own work: the
    // failure stays counted, so the enclosing level rolls back too.
    return false;
  }
  level.failures_at_start = db->failures;  // what failed is dealt with
  return keep;
}

// Opens a level on the current connection. False when no transaction can
// begin (no connection, or the driver refuses manual commit).
static bool begin_level(RunContext* ctx, DbSession* db) {
  if (db_connect(ctx, nullptr) != 1 || !ctx->connection_handle) {
    db_log_error(ctx, "a transaction needs a connection");
    return false;
  }
  bool savepoint = false;
  if (db->transactions.empty()) {
    if (!set_autocommit(ctx, false)) return false;
  } else {
    char sql[64];
    savepoint_sql(sql, sizeof sql, "SAVEPOINT", db->transactions.size() + 1);
    savepoint = exec_control(ctx, sql, false);
  }
  db->transactions.push_back({db->failures, savepoint});
  return true;
}

// Closes the innermost level: its work is committed or rolled back as
// `commit` allows. Returns true when committed.
static bool close_level(RunContext* ctx, DbSession* db, bool commit) {
  TransactionLevel level = db->transactions.back();
  bool kept = end_work(ctx, db, commit);
  size_t depth = db->transactions.size();
  if (depth == 1) {
    (void)set_autocommit(ctx, true);
  } else if (db->transactions.back().savepoint) {
    char sql[64];
    savepoint_sql(sql, sizeof sql, "RELEASE SAVEPOINT", depth);
    (void)exec_control(ctx, sql, false);
  }
  db->transactions.pop_back();
  // A nested level that undid its own work leaves the enclosing one clean.
  if (!kept && level.savepoint && depth > 1) db->failures = level.failures_at_start;
  return kept;
}

int16_t db_transaction_block(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode) {
  if (!block_mode) {  // a block needs its own directive: {transaction}
    run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
    lex_next(ctx, src, tok);
    return 1;
  }
  if (!run_enter(ctx, src, "transaction")) return 1;
  ScopeFrame* frame = ctx->scope;
  int16_t saved = frame->skip;
  src->cursor = skip_blanks(src->cursor);
  if (!lex_skip_directive(ctx, src)) {
    tok->code = TK_END;
    run_leave(ctx);
    return 0;
  }
  DbSession* db = saved ? nullptr : db_session(ctx);
  bool open = false;
  if (!saved) {
    db_note_place(ctx, src);
    open = db && begin_level(ctx, db);
    if (!open) {  // nothing of the body may run outside a transaction
      ctx->error_flag = 1;
      frame->skip = 1;
    }
  }
  tmpl_scan(ctx, src, tok);
  if (open) {
    bool ended = tok->code != TK_END;
    if (!ended && db->transactions.size() == 1)
      db_log_error(ctx, "the run ended inside a transaction block: rolled back");
    ctx->error_flag = close_level(ctx, db, ended) ? 0 : 1;
  }
  frame->skip = (saved == 0 && frame->base_skip == 0) ? 0 : 1;  // as on entry, unless a `break` ran
  run_leave(ctx);
  return tok->code == KW_END ? 1 : 0;
}

// {commit} and {rollback}: end the innermost block's work so far. Outside a
// block there is nothing to end: said, and error is set.
static int16_t end_statement(RunContext* ctx, SourceBuffer* src, Token* tok, bool commit) {
  if (!ctx->scope->skip) {
    db_note_place(ctx, src);
    DbSession* db = db_session(ctx);
    if (!db || db->transactions.empty()) {
      db_log_error(ctx, commit ? "commit outside a transaction block" : "rollback outside a transaction block");
      ctx->error_flag = 1;
    } else {
      bool kept = end_work(ctx, db, commit);
      ctx->error_flag = (commit && !kept) ? 1 : 0;
    }
  }
  lex_next(ctx, src, tok);
  return 1;
}

int16_t db_commit_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  return end_statement(ctx, src, tok, true);
}

int16_t db_rollback_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  return end_statement(ctx, src, tok, false);
}

void db_abandon_transactions(RunContext* ctx) {
  DbSession* db = ctx->db;
  if (!db || db->transactions.empty()) return;
  if (ctx->connection_handle) {
    (void)odbc().SQLEndTran(SQL_HANDLE_DBC, ctx->connection_handle, SQL_ROLLBACK);
    (void)odbc().SQLSetConnectAttr(ctx->connection_handle, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON)), 0);
  }
  db->transactions.clear();
}

}  // namespace quib
