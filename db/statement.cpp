// One ODBC statement per scope frame: allocation on the current connection,
// direct execution of the assembled SQL text, fetching rows into the bound
// column variables, the affected-row count, and release with the frame.
//
// The SQL text passed here is the script's own text with `?` markers; the
// "Prepare(...)" log lines show it and never a parameter value.
#include "db/db.h"
#include "db/handle.h"
#include "db/odbc.h"
#include "db/session.h"

namespace quib {

int16_t db_alloc_statement(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  if (frame->skip || !ctx->connection_handle) return 0;
  if (frame->statement_handle) {  // never leak a handle the frame still holds
    db_handle_free(ctx, &frame->statement_handle);
    db_drop_conversions(ctx, frame);
  }
  SQLHSTMT statement = nullptr;
  if (!db_succeeded(db_handle_alloc(ctx, SQL_HANDLE_STMT, ctx->connection_handle, &statement))) return 0;
  frame->statement_handle = statement;
  // The operator's bound on one statement; a driver without it runs on.
  const DbSession* db = db_session(ctx);
  if (db && db->query_timeout > 0)
    (void)odbc().SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(db->query_timeout)), 0);
  return 1;
}

// Runs `sql` on the current frame's statement. Sets error_flag (1 unless it
// ran) and binds the result columns on success. SQL_NO_DATA, ODBC 3's answer
// to a searched update or delete that touched no row, counts as success
// when no result set came.
int16_t db_execute(RunContext* ctx, const char* sql, const char* cursor_name) {
  ctx->error_flag = 1;
  if (run_stopped(ctx)) return 0;  // a stopping run does no more database work
  SQLHSTMT statement = ctx->scope->statement_handle;
  if (!statement) {
    run_log("Prepare(%s) no hstmt!\n", sql);
    return 0;
  }
  if (cursor_name) (void)odbc().SQLSetCursorName(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cursor_name)), SQL_NTS);
  SQLRETURN rc = odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  if (rc == SQL_NO_DATA) {
    SQLSMALLINT columns = 0;
    if (odbc().SQLNumResultCols(statement, &columns) == SQL_SUCCESS && columns == 0) rc = SQL_SUCCESS;
  }
  if (!db_succeeded(rc)) {
    run_log("Prepare(%s) fails(%d)\n", sql, static_cast<int>(rc));
    db_report_handle(ctx, rc, SQL_HANDLE_STMT, statement);
    return 0;
  }
  ctx->error_flag = 0;
  db_bind_columns(ctx);
  return 1;
}

// A query's body frame (kind 0) fetches through its query frame. 1 when a
// row arrived, 0 at the end of the data or when the fetch failed: a failure
// half-way (a server that sends rows in batches and meets an error in a
// later one) sets error_flag and is reported, so a cut list never passes
// for a whole one.
int16_t db_fetch(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  if (frame->kind == 0 && frame->parent) frame = frame->parent;
  if (!frame->statement_handle || run_stopped(ctx)) return 0;  // a stopping run fetches nothing more
  SQLRETURN rc = odbc().SQLFetch(frame->statement_handle);
  if (db_succeeded(rc)) {
    db_convert_columns(ctx, frame);
    return 1;
  }
  if (rc != SQL_NO_DATA) {
    ctx->error_flag = 1;
    db_report_handle(ctx, rc, SQL_HANDLE_STMT, frame->statement_handle);
    db_note_failure(ctx);
  }
  return 0;
}

// Rows affected by the last statement of the current frame; -1 for a result
// set, without a statement, or when the driver gives no count.
int64_t db_row_count(RunContext* ctx) {
  SQLHSTMT statement = ctx->scope->statement_handle;
  if (!statement) return -1;
  SQLSMALLINT columns = 0;
  if (odbc().SQLNumResultCols(statement, &columns) == SQL_SUCCESS && columns != 0) return -1;
  SQLLEN count = -1;
  if (odbc().SQLRowCount(statement, &count) != SQL_SUCCESS) return -1;
  return count;
}

// Drops the current frame's statement, then the connection parked on the
// frame while the statement was open.
void db_free_statement(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  if (!frame) return;
  db_handle_free(ctx, &frame->statement_handle);
  db_drop_conversions(ctx, frame);
  db_disconnect(ctx, &frame->parked_connection);
}

}  // namespace quib
