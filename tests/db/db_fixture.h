// Shared helpers for the database tests: a fresh database on a real backend
// (an SQLite file through the SQLite3 ODBC driver, or a database on the
// PostgreSQL test server named by QUIB_PG_DIR), a plain ODBC connection for
// setting it up and reading it back, and an in-process run of a script text
// (written to a file, so reports are made as for a real script) that gives
// back the page and the debug log.
//
// The PostgreSQL instances of every test skip unless QUIB_PG_DIR names the
// directory where tests/db/pg.sh wrote `odbc` (CTest's db_tests_pg does so),
// the MariaDB ones unless QUIB_MARIADB_DIR names tests/db/mariadb.sh's
// (db_tests_mariadb).
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "driver/request.h"
#include "driver/run.h"
#include "interp/interp.h"
#include "text/source.h"
#include "text/symbols.h"
#include "tests/stream_text.h"

namespace quib::testing {

enum class Backend { sqlite, postgresql, mariadb };

inline std::string backend_name(Backend b) {
  switch (b) {
    case Backend::sqlite: return "SQLite";
    case Backend::postgresql: return "PostgreSQL";
    case Backend::mariadb: return "MariaDB";
  }
  return "";
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// A plain ODBC connection used to prepare and inspect a test database; not
// the code under test.
class RawConnection {
 public:
  explicit RawConnection(const std::string& connect_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)connect_string.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    ok_ = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    if (!ok_) error_ = diagnostic(SQL_HANDLE_DBC, dbc_);
  }
  ~RawConnection() {
    if (ok_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Runs one statement; false (with error() set) when it fails.
  bool exec(const std::string& sql) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    bool ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
    if (!ok) error_ = sql + ": " + diagnostic(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
  }

  // The first column of the first row as text ("NULL" for a null, "" when
  // there is no row).
  std::string scalar(const std::string& sql) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    std::string out;
    if (SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_SUCCESS && SQL_SUCCEEDED(SQLFetch(st))) {
      char buf[9000];
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      out = ind == SQL_NULL_DATA ? "NULL" : std::string(buf);
    } else {
      error_ = sql + ": " + diagnostic(SQL_HANDLE_STMT, st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }

 private:
  static std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
    return std::string((char*)state) + " " + (char*)message;
  }
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool ok_ = false;
  std::string error_;
};

// A fresh, empty database: an SQLite file in a temporary directory, or a
// new database on the PostgreSQL test server (dropped again at the end).
class Database {
 public:
  explicit Database(Backend backend) : backend_(backend) {
    static int serial = 0;
    ++serial;
    if (backend == Backend::sqlite) {
      char pattern[] = "/tmp/quib-db-test.XXXXXX";
      if (!mkdtemp(pattern)) {
        reason_ = "no temporary directory";
        return;
      }
      dir_ = pattern;
      connect_string_ = "DRIVER=SQLite3;Database=" + dir_ + "/test.db;";
      available_ = true;
      return;
    }
    const bool maria = backend == Backend::mariadb;
    const char* variable = maria ? "QUIB_MARIADB_DIR" : "QUIB_PG_DIR";
    const char* server_dir = getenv(variable);
    if (!server_dir || !*server_dir) {
      reason_ = std::string(variable) + " is not set: the " + backend_name(backend) + " test server is not running";
      return;
    }
    std::ifstream in(std::string(server_dir) + "/odbc");
    std::getline(in, prefix_);
    if (prefix_.empty()) {
      reason_ = std::string("no connect string in ") + server_dir + "/odbc";
      return;
    }
    name_ = "quib_unit_" + std::to_string(getpid()) + "_" + std::to_string(serial);
    RawConnection admin(admin_string());
    if (!admin.ok() || !admin.exec("CREATE DATABASE " + name_)) {
      reason_ = "cannot create a database: " + admin.error();
      return;
    }
    connect_string_ = prefix_ + "Database=" + name_ + ";";
    available_ = true;
  }
  ~Database() {
    if (!available_) return;
    if (backend_ == Backend::sqlite) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    } else {
      RawConnection admin(admin_string());
      if (admin.ok())
        admin.exec("DROP DATABASE IF EXISTS " + name_ + (backend_ == Backend::postgresql ? " WITH (FORCE)" : ""));
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool available() const { return available_; }
  const std::string& reason() const { return reason_; }
  const std::string& connect_string() const { return connect_string_; }
  const std::string& name() const { return name_; }  // on a server; empty for SQLite
  Backend backend() const { return backend_; }

  // Runs set-up statements in order; the first failure ends the test.
  void exec(const std::vector<std::string>& statements) {
    RawConnection c(connect_string_);
    ASSERT_TRUE(c.ok()) << c.error();
    for (const std::string& sql : statements) ASSERT_TRUE(c.exec(sql)) << c.error();
  }
  std::string scalar(const std::string& sql) {
    RawConnection c(connect_string_);
    return c.ok() ? c.scalar(sql) : "no connection: " + c.error();
  }

 private:
  std::string admin_string() const {
    return prefix_ + (backend_ == Backend::mariadb ? "Database=mysql;" : "Database=postgres;");
  }
  Backend backend_;
  bool available_ = false;
  std::string reason_;
  std::string dir_;
  std::string prefix_;
  std::string name_;
  std::string connect_string_;
};

// What one in-process run produced.
struct RunOutput {
  std::string page;
  std::string log;  // the debug log after the banner
  uint32_t errors = 0;
};


// Runs `script` (every @DSN@ replaced by `dsn`) as the file main.qib in a
// temporary directory, with `request` decoded as the request's pairs
// ("a=1&b=x"). `inspect`, when given, sees the context after the scan and
// before the run is finished.
inline RunOutput run_script_text(const std::string& script, const std::string& dsn, const std::string& request = "",
                                 const std::function<void(RunContext*)>& inspect = nullptr) {
  RunOutput out;
  char pattern[] = "/tmp/quib-db-script.XXXXXX";
  if (!mkdtemp(pattern)) return out;
  std::string path = std::string(pattern) + "/main.qib";
  {
    std::ofstream f(path, std::ios::binary);
    f << replace_all(script, "@DSN@", dsn);
  }
  SymbolTable* request_vars = sym_create(VARIABLE_PAYLOAD);
  std::string pairs = request;
  if (request_vars && !pairs.empty()) req_parse_pairs(request_vars, pairs.data());

  FILE* page = tmpfile();
  FILE* saved_log = debug_log;
  debug_log = tmpfile();
  RunContext ctx;
  if (run_begin(&ctx, page, nullptr, request_vars, run_make_globals()) == 1) {
    if (SourceBuffer* src = src_open(path.c_str(), SCRIPT_LINE_SIZE)) {
      if (src_next_line(src)) tmpl_run_file(&ctx, src);
      if (inspect) inspect(&ctx);
      src_close(src);
    }
    out.errors = ctx.error_count;
    run_finish(&ctx, nullptr);
  }
  out.page = stream_text(page);
  out.log = stream_text(debug_log);
  fclose(page);
  fclose(debug_log);
  debug_log = saved_log;
  sym_destroy_variables(&request_vars);
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return out;
}

// A run context made by the run driver, with the debug log in a file.
class DbContext {
 public:
  DbContext(const DbContext&) = delete;
  DbContext& operator=(const DbContext&) = delete;
  DbContext() {
    saved_ = debug_log;
    debug_log = tmpfile();
    page_ = tmpfile();
    ok_ = run_begin(&ctx_, page_, nullptr, nullptr, run_make_globals()) == 1;
  }
  ~DbContext() {
    if (ok_) {
      FILE* log = debug_log;
      debug_log = nullptr;
      run_finish(&ctx_, nullptr);
      debug_log = log;
    }
    fclose(debug_log);
    fclose(page_);
    debug_log = saved_;
  }
  RunContext* get() { return &ctx_; }
  std::string log() {
    std::string text = stream_text(debug_log);
    fseek(debug_log, 0, SEEK_END);
    return text;
  }

 private:
  RunContext ctx_;
  FILE* page_;
  FILE* saved_;
  bool ok_ = false;
};

// The connect directive on a line of its own (the backslash joins the
// next line without a line feed): a long connect string and the body would
// otherwise pass the script line capacity together.
inline const char* const CONNECT = "{connect \"@DSN@\"}\\\n";

// Base of the tests that run once per backend.
class DbTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<Database>(GetParam());
    if (!db_->available()) GTEST_SKIP() << db_->reason();
  }
  void TearDown() override { db_.reset(); }

  bool pg() const { return GetParam() == Backend::postgresql; }
  bool maria() const { return GetParam() == Backend::mariadb; }
  bool server() const { return GetParam() != Backend::sqlite; }
  // The script run on this test's database.
  RunOutput run(const std::string& script, const std::string& request = "",
                const std::function<void(RunContext*)>& inspect = nullptr) {
    return run_script_text(script, db_->connect_string(), request, inspect);
  }
  std::unique_ptr<Database> db_;
};

struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<Backend>& info) const { return backend_name(info.param); }
};

#define QUIB_DB_BACKENDS(Suite)                                                                                 \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                     \
                           ::testing::Values(::quib::testing::Backend::sqlite,                                  \
                                             ::quib::testing::Backend::postgresql,                               \
                                             ::quib::testing::Backend::mariadb),                                 \
                           ::quib::testing::BackendName())

}  // namespace quib::testing
