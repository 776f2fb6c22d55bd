// Failures of the data source that a page must survive and never hide: no
// driver manager at all, a connect that fails (tried once per string and
// run), a fetch that fails half-way through the rows, a null or empty
// connect string, the operator's timeouts, and the place every database
// diagnostic carries.
#include <cstdlib>

#include "db/odbc.h"
#include "db/session.h"
#include "db_fixture.h"

namespace quib::testing {
namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The driver manager cannot be loaded: the connect fails and says so once,
// every later SQL directive fails as after a failed connect (markers and
// all: binding them used to call a null entry point), and the page runs to
// its end.
TEST(NoDriverManager, EveryDirectiveFailsAndThePageGoesOn) {
  struct Row {
    std::string script;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{connect \"DRIVER=SQLite3;Database=/tmp/quib-none.db;\"}[{error}]{var id = 1}"
       "{select 1 as x where 1 = :id}{x}{end}[{error}]{update t set a = :id{o 10}}[{error}]tail",
       "[True][True][True]tail", "markers in a query and an update"},
      {"{connect \"DRIVER=SQLite3;\"}{:", "", "as small as a marker at the end of the input"},
      {"{connect \"DRIVER=SQLite3;\"}{:r = execute f(:r)}{end}[{error}]{execute tables(,,'%')}x{end}[{error}]end",
       "[True][True]end", "a call and a catalog query"},
  };
  db_odbc_use_library("libquib-no-such-driver-manager.so.2");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run_script_text(row.script, "");
    EXPECT_EQ(out.page, row.page);
    EXPECT_EQ(count_of(out.log, "the ODBC driver manager cannot be loaded"), 1u) << out.log;
    EXPECT_EQ(out.log.find("ODBC Error"), std::string::npos) << out.log;
  }
  db_odbc_use_library(nullptr);
  ASSERT_NE(db_odbc_load(), nullptr) << "the configured driver manager loads again";
}

// A data source that does not open is asked once per connect string and
// run: the later directives fail without a second login attempt or report.
TEST(FailedConnect, IsTriedOncePerStringAndReportedOnce) {
  const std::string refused = "DRIVER={PostgreSQL ANSI};Servername=127.0.0.1;Port=1;Username=x;";
  RunOutput out = run_script_text("{connect \"" + refused +
                                      "\"}[{error}]{select 1 as a}{end}{update t set a = 1}{select 2 as b}{end}"
                                      "{connect \"" + refused + "\"}[{error}]",
                                  "");
  EXPECT_EQ(out.page, "[True][True]");
  EXPECT_EQ(count_of(out.log, "ODBC Error"), 1u) << out.log;
  EXPECT_EQ(out.errors, 1u);
}

TEST(FailedConnect, NullOrEmptyStringIsSaidOnce) {
  struct Row {
    std::string script;
    std::string page;
    std::string log;  // after the script's directory
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{connect null}[{error}]{select 1 as a}{a}{end}{connect null}[{error}]", "[True][True]",
       "/main.qib at line 1 : the connect string is null\nPrepare(select 1 as a) no hstmt!\n... 1 error(s) found\n",
       "null: said once, nothing tried"},
      {"\n{connect \"\"}[{error}]{select 1 as a}{a}{end}{connect \"\"}[{error}]", "\n[True][True]",
       "/main.qib at line 2 : the connect string is empty\nPrepare(select 1 as a) no hstmt!\n... 1 error(s) found\n",
       "empty: said once, never sent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run_script_text(row.script, "");
    EXPECT_EQ(out.page, row.page);
    ASSERT_EQ(out.log.rfind("Database Error in ", 0), 0u) << out.log;
    EXPECT_EQ(out.log.substr(out.log.find("/main.qib")), row.log);
    EXPECT_EQ(out.errors, 1u);
  }
}

TEST(Timeouts, OperatorSettingsFromTheEnvironment) {
  struct Row {
    const char* value;  // null: unset
    uint32_t seconds;
    const char* why;
  };
  const Row rows[] = {
      {nullptr, DEFAULT_QUERY_TIMEOUT, "the default"},
      {"5", 5, "seconds"},
      {"0", 0, "none"},
      {"86400", 86400, "the largest"},
      {"86401", DEFAULT_QUERY_TIMEOUT, "too large keeps the default"},
      {"-1", DEFAULT_QUERY_TIMEOUT, "a sign"},
      {"1x", DEFAULT_QUERY_TIMEOUT, "not a number"},
      {"", DEFAULT_QUERY_TIMEOUT, "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.value) setenv(QUERY_TIMEOUT_ENV, row.value, 1);
    else unsetenv(QUERY_TIMEOUT_ENV);
    setenv(LOGIN_TIMEOUT_ENV, "7", 1);
    DbContext c;
    DbSession* db = db_session(c.get());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->query_timeout, row.seconds);
    EXPECT_EQ(db->login_timeout, 7u);
  }
  unsetenv(QUERY_TIMEOUT_ENV);
  unsetenv(LOGIN_TIMEOUT_ENV);
}

class FailureTest : public DbTest {};

// A server that sends rows in batches and meets an error in a later batch:
// the rows before it are written, then error is set and the failure logged
// with the directive's place.
TEST_P(FailureTest, FetchFailingHalfWaySetsErrorAndIsLogged) {
  if (!pg()) GTEST_SKIP() << "needs a driver that fetches in batches";
  RunOutput out = run_script_text(
      "{connect \"@DSN@UseDeclareFetch=1;Fetch=2;\"}\\\n"
      "{select 10 / (5 - n) as q from generate_series(1, 8) as g(n)}[{q}]{end}{error}",
      db_->connect_string());
  EXPECT_EQ(out.page, "[2][3][5][10]True");
  EXPECT_NE(out.log.find("main.qib at line 2:\n"), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("division by zero"), std::string::npos) << out.log;
  EXPECT_EQ(out.errors, 1u);
}

TEST_P(FailureTest, QueryTimeoutEndsALongStatement) {
  if (!server()) GTEST_SKIP() << "needs a statement that sleeps";
  setenv(QUERY_TIMEOUT_ENV, "1", 1);
  RunOutput out = run(std::string(CONNECT) + (pg() ? "{select pg_sleep(20) as s}x{end}[{error}]"
                                                   : "{select sleep(20) as s}x{end}[{error}]"));
  unsetenv(QUERY_TIMEOUT_ENV);
  EXPECT_EQ(out.page, "[True]");
  EXPECT_NE(out.log.find("ODBC Error"), std::string::npos) << out.log;
}

// "::" is a cast, never a marker: the text reaches the data source as
// written, and a marker right before it still binds.
TEST_P(FailureTest, DoubleColonIsSentAsWritten) {
  struct Row {
    std::string directive;
    std::string sql;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{select 123456.78::numeric(10,2) as n from nosuch}{end}", "select 123456.78::numeric(10,2) as n from nosuch",
       "a cast after a number"},
      {"{select :id::integer as n from nosuch}{end}", "select  ? ::integer as n from nosuch", "a cast after a marker"},
      {"{select x::text from nosuch where y = :id}{end}", "select x::text from nosuch where y =  ? ",
       "a cast and a marker"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run(std::string(CONNECT) + "{var id = 7}" + row.directive);
    EXPECT_NE(out.log.find("Prepare(" + row.sql + ") fails(-1)\n"), std::string::npos) << out.log;
    EXPECT_EQ(out.log.find("Undefined Name"), std::string::npos) << out.log;
  }
  if (pg()) {
    RunOutput out = run(std::string(CONNECT) + "{select 123456.78::numeric(10,2)::text as n}{n}{end}");
    EXPECT_EQ(out.page, "123456.78") << out.log;
  }
}

QUIB_DB_BACKENDS(FailureTest);

}  // namespace
}  // namespace quib::testing
