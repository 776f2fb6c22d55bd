// The connection: reuse while the connect string stays the same, a fresh
// connection for a statement nested in an open query (the old one parked on
// the query's frame until it ends), diagnostics in the debug log, and
// passwords kept out of the log and the page whatever fails.
#include <cstring>

#include "db/db.h"
#include "db/session.h"
#include "db_fixture.h"
#include "text/lex.h"

namespace quib::testing {
namespace {

// Runs SQL on a connection handle the code under test opened.
bool exec_on(SqlHandle connection, const char* sql) {
  SQLHSTMT st = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &st))) return false;
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return SQL_SUCCEEDED(rc);
}

using ConnectTest = DbTest;

// A temporary table lives in one session only: it tells whether two
// db_connect calls shared a connection.
TEST_P(ConnectTest, ReusesTheConnectionWhileTheStringIsUnchanged) {
  DbContext c;
  RunContext* ctx = c.get();
  const std::string dsn = db_->connect_string();
  ASSERT_EQ(db_connect(ctx, text_dup(dsn.c_str())), 1) << c.log();
  ASSERT_TRUE(exec_on(ctx->connection_handle, "create temporary table marker (x integer)"));

  EXPECT_EQ(db_connect(ctx, text_dup(dsn.c_str())), 1);
  EXPECT_TRUE(exec_on(ctx->connection_handle, "select x from marker")) << "same string: same session";
  EXPECT_EQ(db_connect(ctx, nullptr), 1);
  EXPECT_TRUE(exec_on(ctx->connection_handle, "select x from marker")) << "no string: the current one";

  // Keys are case-insensitive to the driver manager, but the strings differ.
  std::string other = replace_all(dsn, "DRIVER=", "driver=");
  ASSERT_NE(other, dsn);
  EXPECT_EQ(db_connect(ctx, text_dup(other.c_str())), 1);
  EXPECT_FALSE(exec_on(ctx->connection_handle, "select x from marker")) << "a new session";
  EXPECT_EQ(c.log(), "");
}

TEST_P(ConnectTest, NestedStatementParksTheOpenQuerysConnection) {
  DbContext c;
  RunContext* ctx = c.get();
  ASSERT_EQ(db_connect(ctx, text_dup(db_->connect_string().c_str())), 1);
  SqlHandle first = ctx->connection_handle;
  ASSERT_TRUE(exec_on(first, "create temporary table marker (x integer)"));

  ASSERT_EQ(run_push_frame(ctx, KW_SELECT, "query"), 1);
  ScopeFrame* query = ctx->scope;
  ASSERT_EQ(db_alloc_statement(ctx), 1);
  ASSERT_EQ(db_execute(ctx, "select 1 as one", "query"), 1);
  ASSERT_EQ(run_push_frame(ctx, 0, ""), 1);

  EXPECT_EQ(db_connect(ctx, nullptr), 1);
  EXPECT_EQ(query->parked_connection, first);
  SqlHandle second = ctx->connection_handle;
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(exec_on(second, "select x from marker")) << "the nested statement has its own session";

  // The frame holds one parked connection: the next statement reuses the
  // second connection instead of opening a third.
  EXPECT_EQ(db_connect(ctx, nullptr), 1);
  EXPECT_EQ(ctx->connection_handle, second);
  EXPECT_EQ(query->parked_connection, first);

  run_pop_frame(ctx);
  db_free_statement(ctx);
  EXPECT_EQ(query->statement_handle, nullptr);
  EXPECT_EQ(query->parked_connection, nullptr) << "released with the statement";
  run_pop_frame(ctx);
  EXPECT_EQ(ctx->connection_handle, second) << "the newer connection stays current";
  EXPECT_EQ(db_fetch(ctx), 0);
}

// A failed connect is reported and counted, sets error, and never shows the
// password: not in the log, not on the page. The first row makes the driver
// manager echo a text holding the password (the driver name).
TEST(ConnectReport, FailedConnectKeepsThePasswordOut) {
  struct Row {
    std::string connect_string;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"DRIVER=quib_missing_hunter2;PWD=hunter2", "echoed in the driver manager's message"},
      {"DRIVER={quib missing hunter;2};Pwd = {hunter;2};", "a braced value, key in mixed case"},
      {"DRIVER=SQLite3;Database=/nonexistent/quib/x.db;PWD=hunter2", "the driver refuses the file"},
      {"DRIVER={PostgreSQL ANSI};Servername=127.0.0.1;Port=1;Username=postgres;Password=hunter2;",
       "no server listens"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run_script_text("{connect \"" + row.connect_string + "\"}[{error}]", "");
    EXPECT_EQ(out.page, "[True]");
    EXPECT_NE(out.log.find("ODBC Error "), std::string::npos) << out.log;
    EXPECT_EQ(out.log.find("hunter"), std::string::npos) << out.log;
    EXPECT_EQ(out.page.find("hunter"), std::string::npos);
    EXPECT_GE(out.errors, 1u);
  }
}

QUIB_DB_BACKENDS(ConnectTest);

TEST(ConnectReport, FormatsAndCountsDiagnostics) {
  struct Row {
    int16_t code;
    const char* log;
    uint32_t counted;
    const char* why;
  };
  const Row rows[] = {
      {SQL_SUCCESS, "", 0, "success is silent"},
      {SQL_NO_DATA, "", 0, "no data is silent"},
      {SQL_INVALID_HANDLE, "ODBC Error 0, State *****:\nUnknown Error\n", 1, "no call is made"},
      {SQL_ERROR, "ODBC Error 0, State 00000:\nUnknown Error\n", 1, "no handle to ask"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    DbContext c;
    db_report_error(c.get(), row.code);
    EXPECT_EQ(c.log(), row.log);
    EXPECT_EQ(c.get()->error_count, row.counted);
  }
}

// A statement before any connect finds no connect string: nothing is
// reported for the connection, the missing statement is logged uncounted.
TEST(ConnectReport, StatementBeforeConnect) {
  RunOutput out = run_script_text("{select 1 as x}<{x}>{end}[{error}]", "");
  EXPECT_EQ(out.page, "[True]");
  EXPECT_EQ(out.log, "Prepare(select 1 as x) no hstmt!\n");
  EXPECT_EQ(out.errors, 0u);
}

}  // namespace
}  // namespace quib::testing

namespace quib::testing {
namespace {

// Every long-lived handle has one owner, kept in order of allocation; the
// end of the run frees them newest first (each statement before its
// connection, every connection before the environment) and leaves no frame
// or context field holding a freed handle.
TEST_P(ConnectTest, HandlesAreOwnedAndFreedNewestFirst) {
  DbContext c;
  RunContext* ctx = c.get();
  ASSERT_EQ(db_connect(ctx, text_dup(db_->connect_string().c_str())), 1);
  ASSERT_EQ(run_push_frame(ctx, KW_SELECT, "query"), 1);
  ScopeFrame* query = ctx->scope;
  ASSERT_EQ(db_alloc_statement(ctx), 1);
  ASSERT_EQ(db_execute(ctx, "select 1 as one", "query"), 1);
  ASSERT_EQ(run_push_frame(ctx, KW_SELECT, "inner"), 1);
  ScopeFrame* inner = ctx->scope;
  ASSERT_EQ(db_connect(ctx, nullptr), 1);  // parks the first connection on `query`
  ASSERT_EQ(db_alloc_statement(ctx), 1);

  std::vector<SQLSMALLINT> types;
  for (const OdbcHandle& h : ctx->db->handles) types.push_back(h.type());
  EXPECT_EQ(types, (std::vector<SQLSMALLINT>{SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DBC,
                                             SQL_HANDLE_STMT}));
  EXPECT_EQ(ctx->db->handles[3].get(), ctx->connection_handle);
  EXPECT_EQ(ctx->db->handles[1].get(), query->parked_connection);

  db_free_statement(ctx);  // one freed alone leaves the rest in order
  EXPECT_EQ(inner->statement_handle, nullptr);
  EXPECT_EQ(ctx->db->handles.size(), 4u);

  db_close(ctx);  // as at the end of a run that left its frames open
  EXPECT_EQ(ctx->db, nullptr);
  EXPECT_EQ(query->statement_handle, nullptr);
  EXPECT_EQ(query->parked_connection, nullptr);
  EXPECT_EQ(ctx->connection_handle, nullptr);
  EXPECT_EQ(ctx->env_handle, nullptr);
  EXPECT_EQ(c.log(), "");
  run_pop_frame(ctx);
  run_pop_frame(ctx);
}

}  // namespace
}  // namespace quib::testing
