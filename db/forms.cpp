// The database's named forms, reached through the library of named
// statements and functions (they take meaning only where the name is no
// variable or procedure of the script):
//   {sql any statement text}...{end}  any SQL, markers bound as in every
//       directive; the body runs once per returned row, not at all when no
//       row comes back (with ... select, insert ... returning, pragma, BEGIN)
//   last_insert_id()  the id of the last row inserted on the current
//       connection, as the data source keeps it
#include <cstring>

#include "db/db.h"
#include "db/odbc.h"
#include "db/session.h"
#include "text/lex.h"
#include "text/source.h"

namespace quib {

int16_t db_sql_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode) {
  if (!block_mode) {  // the text runs to the directive's brace: it needs a directive of its own
    run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
    lex_next(ctx, src, tok);
    return 1;
  }
  return db_sql_block(ctx, src, tok, nullptr);
}

// The query that reads the last insert id, by kind of data source.
static const char* last_id_query(Dbms dbms) {
  switch (dbms) {
    case Dbms::sqlite: return "select last_insert_rowid()";
    case Dbms::postgresql: return "select lastval()";
    case Dbms::mariadb: return "select last_insert_id()";
    case Dbms::other: return nullptr;
  }
  return nullptr;
}

// last_insert_id(): an integer, or null without a connection, on a data
// source whose way is not known, or when it has no id to give (PostgreSQL
// before any sequence was used on the connection). Never reported: a page
// asks for it to know. In a PostgreSQL transaction the question runs under a
// savepoint of its own, so a refusal leaves the transaction usable.
void db_last_insert_id(RunContext* ctx, ScriptValue*, int, ScriptValue* result) {
  const DbSession* db = ctx->db;
  const char* sql = db ? last_id_query(db->dbms) : nullptr;
  if (!sql || !ctx->connection_handle) return;
  SQLHSTMT statement = nullptr;
  if (!db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, ctx->connection_handle, &statement))) return;
  const bool guarded = db->dbms == Dbms::postgresql && !db->transactions.empty();
  auto control = [&](const char* text) {
    (void)odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    (void)odbc().SQLFreeStmt(statement, SQL_CLOSE);
  };
  if (guarded) control("SAVEPOINT quib_last_id");
  SQLBIGINT id = 0;
  SQLLEN indicator = SQL_NULL_DATA;
  bool ok = db_succeeded(odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) &&
            db_succeeded(odbc().SQLFetch(statement)) &&
            db_succeeded(odbc().SQLGetData(statement, 1, SQL_C_SBIGINT, &id, sizeof id, &indicator));
  (void)odbc().SQLFreeStmt(statement, SQL_CLOSE);
  if (guarded) control(ok ? "RELEASE SAVEPOINT quib_last_id" : "ROLLBACK TO SAVEPOINT quib_last_id");
  (void)odbc().SQLFreeHandle(SQL_HANDLE_STMT, statement);
  if (!ok || indicator == SQL_NULL_DATA) return;
  db_set_integer(result, id);
}

}  // namespace quib
