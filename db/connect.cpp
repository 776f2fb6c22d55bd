// The ODBC environment and the run's current connection: opening a data
// source by its connect string, reusing it while the string stays the same,
// parking it on an enclosing query's frame when a nested statement needs a
// fresh one, and turning ODBC diagnostics into debug-log lines that count as
// script errors.
//
// A connect string may hold a password. It is never logged or written to the
// page: the driver's completed connect string goes into a local buffer that
// is wiped, stored strings are wiped before they are freed, and any password
// a diagnostic message happens to echo is masked before it is logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/odbc.h"
#include "db/handle.h"
#include "db/pool.h"
#include "db/session.h"
#include "text/source.h"

namespace quib {

constexpr size_t DIAG_MESSAGE_SIZE = 512;
constexpr const char* SECRET_MASK = "****";

static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Frees a heap text that may hold a secret, overwriting it first.
static void wipe_free(char* text) {
  if (!text) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

// Finds the next password attribute value in a connect string, from `from`
// on: "PWD=x;" or "PASSWORD={x;y}" (keys in any letter case, blanks allowed
// around them). Sets *value and *length and returns the position after the
// value, or null when there is none.
static const char* next_secret(const char* from, const char** value, size_t* length) {
  const char* p = from;
  while (*p) {
    const char* key = p;
    while (*key == ' ') ++key;
    const char* eq = key;
    while (*eq && *eq != '=' && *eq != ';') ++eq;
    if (*eq != '=') {
      p = *eq ? eq + 1 : eq;
      continue;
    }
    const char* key_end = eq;
    while (key_end > key && key_end[-1] == ' ') --key_end;
    size_t key_length = static_cast<size_t>(key_end - key);
    bool secret = false;
    static const char* const SECRET_KEYS[] = {"pwd", "password"};
    for (const char* name : SECRET_KEYS) {
      if (strlen(name) != key_length) continue;
      secret = true;
      for (size_t i = 0; i < key_length; ++i)
        if (ascii_lower(key[i]) != name[i]) secret = false;
      if (secret) break;
    }
    const char* v = eq + 1;
    while (*v == ' ') ++v;
    const char* end;
    if (*v == '{') {  // a braced value may hold ';'
      end = strchr(v, '}');
      end = end ? end + 1 : v + strlen(v);
    } else {
      end = strchr(v, ';');
      if (!end) end = v + strlen(v);
    }
    if (secret && end > v) {
      *value = v;
      *length = static_cast<size_t>(end - v);
      return end;
    }
    p = *end ? end + 1 : end;
  }
  return nullptr;
}

// Replaces, in the message (a NUL-terminated text in a buffer of `size`
// bytes), every occurrence of every password value of the connect string by
// SECRET_MASK. A braced value is also masked without its braces.
static void mask_secrets(char* message, size_t size, const char* connect_string) {
  if (!connect_string) return;
  const char* value;
  size_t length;
  for (const char* p = connect_string; (p = next_secret(p, &value, &length));) {
    for (int pass = 0; pass < 2; ++pass) {
      const char* v = value;
      size_t n = length;
      if (pass == 1) {
        if (n < 3 || v[0] != '{') break;
        ++v;
        n -= 2;
      }
      char out[DIAG_MESSAGE_SIZE];
      size_t used = 0;
      for (const char* m = message; *m && used + 1 < sizeof out;) {
        if (strncmp(m, v, n) == 0) {
          used += text_copy(out + used, sizeof out - used, SECRET_MASK, strlen(SECRET_MASK));
          m += n;
        } else {
          out[used++] = *m++;
        }
      }
      out[used] = '\0';
      text_copy(message, size, out, used);
      explicit_bzero(out, sizeof out);
    }
  }
}

// "ODBC Error 1, State HY000, in main.qib at line 4:\nno such table: t\n":
// the place is the directive's, when one was read from a script file.
static void log_diagnostic(RunContext* ctx, long native, const char* state, const char* message) {
  // The message may quote values a request sent (a duplicate key): escaped,
  // so that no value can start a line of its own.
  const DbSession* db = ctx->db;
  if (db && !db->place_file.empty())
    run_log_escaped("ODBC Error %ld, State %s, in %s at line %lu:\n%s\n", native, state, db->place_file.c_str(),
                    static_cast<unsigned long>(db->place_line), message);
  else
    run_log_escaped("ODBC Error %ld, State %s:\n%s\n", native, state, message);
  run_error_line(ctx, nullptr, "ODBC Error %ld, State %s: %s", native, state, message);
  ctx->error_count++;
}

// Reads the first diagnostic record of one handle. Returns GetDiagRec's code.
static SQLRETURN read_diagnostic(SQLSMALLINT type, SQLHANDLE handle, SQLCHAR* state, SQLINTEGER* native,
                                 SQLCHAR* message) {
  SQLSMALLINT length = 0;
  state[0] = '\0';
  message[0] = '\0';
  SQLRETURN rc = odbc().SQLGetDiagRec(type, handle, 1, state, native, message, DIAG_MESSAGE_SIZE, &length);
  state[5] = '\0';
  message[DIAG_MESSAGE_SIZE - 1] = '\0';
  return rc;
}

// Logs the diagnostic that the record reading gave, as SQLError's caller
// would: the record itself, "ODBC Failure" when reading it failed, nothing
// when there was none.
static void report_read(RunContext* ctx, SQLRETURN read, SQLCHAR* state, SQLINTEGER native, SQLCHAR* message) {
  char* text = reinterpret_cast<char*>(message);
  if (read == SQL_SUCCESS || read == SQL_SUCCESS_WITH_INFO) {
    mask_secrets(text, DIAG_MESSAGE_SIZE, ctx->connect_string);
    log_diagnostic(ctx, native, reinterpret_cast<char*>(state), text);
  } else if (read == SQL_NO_DATA) {
    return;
  } else if (read == SQL_ERROR) {
    log_diagnostic(ctx, 0, "00000", "ODBC Failure");
  } else {
    log_diagnostic(ctx, 0, "00000", "Unknown Error");
  }
}

void db_report_handle(RunContext* ctx, SQLRETURN code, SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (code == SQL_SUCCESS || code == SQL_NO_DATA) return;
  if (code == SQL_INVALID_HANDLE || !handle) {
    log_diagnostic(ctx, 0, "*****", "Unknown Error");
    return;
  }
  SQLCHAR state[6];
  SQLCHAR message[DIAG_MESSAGE_SIZE];
  SQLINTEGER native = 0;
  SQLRETURN read = read_diagnostic(handle_type, handle, state, &native, message);
  report_read(ctx, read, state, native, message);
}

// The diagnostic of the most specific handle that holds one: the current
// frame's statement, else the connection, else the environment.
void db_report_error(RunContext* ctx, int16_t code) {
  if (code == SQL_SUCCESS || code == SQL_NO_DATA) return;
  if (code == SQL_INVALID_HANDLE) {
    log_diagnostic(ctx, 0, "*****", "Unknown Error");
    return;
  }
  const struct {
    SQLSMALLINT type;
    SQLHANDLE handle;
  } handles[] = {
      {SQL_HANDLE_STMT, ctx->scope ? ctx->scope->statement_handle : nullptr},
      {SQL_HANDLE_DBC, ctx->connection_handle},
      {SQL_HANDLE_ENV, ctx->env_handle},
  };
  SQLCHAR state[6];
  SQLCHAR message[DIAG_MESSAGE_SIZE];
  SQLINTEGER native = 0;
  SQLRETURN read = SQL_INVALID_HANDLE;  // no handle at all: "Unknown Error"
  for (const auto& h : handles) {
    if (!h.handle) continue;
    read = read_diagnostic(h.type, h.handle, state, &native, message);
    if (read != SQL_NO_DATA) break;
  }
  report_read(ctx, read, state, native, message);
}

// The connection's owner disconnects it and frees it; in persistent mode a
// connection the pool may keep goes back to it instead.
void db_disconnect(RunContext* ctx, SqlHandle* connection) {
  if (db_pool_on() && db_pool_release(ctx, connection)) return;
  db_handle_free(ctx, connection);
}

// Everything the run still holds goes newest first: statements of frames
// left open, parked connections, the current connection, the environment
// (an environment the run's caller gave is not the run's to free).
void db_close(RunContext* ctx) {
  db_abandon_transactions(ctx);
  db_disconnect(ctx, &ctx->connection_handle);
  db_handle_free(ctx, &ctx->env_handle);
  db_handle_free_all(ctx);
  db_session_free(ctx);
}

// Hands the current connection to the first enclosing frame with an open
// statement, unless that frame already holds one: the statement must keep
// its connection while a nested one is opened.
static void park_connection(RunContext* ctx) {
  if (!ctx->connection_handle) return;
  for (ScopeFrame* f = ctx->scope->parent; f; f = f->parent) {
    if (!f->statement_handle) continue;
    if (!f->parked_connection) {
      f->parked_connection = ctx->connection_handle;
      ctx->connection_handle = nullptr;
    }
    return;
  }
}

// Reads the data source's identifier quote, for backquoted names. A blank
// quote is ODBC's way of saying there is none.
static void read_identifier_quote(RunContext* ctx) {
  free(ctx->identifier_quote);
  ctx->identifier_quote = nullptr;
  ctx->identifier_quote_length = 0;
  char quote[SCRATCH_SIZE] = {};
  SQLSMALLINT length = 0;
  if (odbc().SQLGetInfo(ctx->connection_handle, SQL_IDENTIFIER_QUOTE_CHAR, quote, SCRATCH_SIZE, &length) != SQL_SUCCESS)
    return;
  quote[SCRATCH_SIZE - 1] = '\0';
  if (*skip_blanks(quote) == '\0') return;
  ctx->identifier_quote = text_dup(quote);
  if (ctx->identifier_quote) ctx->identifier_quote_length = static_cast<int32_t>(strlen(quote));
}

// The kind of data source, by the name the driver gives it.
static Dbms read_dbms(SQLHDBC connection) {
  char name[SCRATCH_SIZE] = {};
  SQLSMALLINT length = 0;
  if (!db_succeeded(odbc().SQLGetInfo(connection, SQL_DBMS_NAME, name, SCRATCH_SIZE, &length))) return Dbms::other;
  name[SCRATCH_SIZE - 1] = '\0';
  for (char* p = name; *p; ++p) *p = ascii_lower(*p);
  if (strstr(name, "sqlite")) return Dbms::sqlite;
  if (strstr(name, "postgres")) return Dbms::postgresql;
  if (strstr(name, "mariadb") || strstr(name, "mysql")) return Dbms::mariadb;
  return Dbms::other;
}

static bool failed_before(const DbSession* db, const char* connect_string) {
  if (!db) return false;
  for (const std::string& s : db->failed_connects)
    if (s == connect_string) return true;
  return false;
}

// Opens a connection on the stored connect string. Each string is tried
// once per run: a failure is reported, remembered, and answered with 0 from
// then on without asking the data source again.
static int16_t open_connection(RunContext* ctx, DbSession* db) {
  if (failed_before(db, ctx->connect_string)) return 0;
  PoolKey key;
  if (db && db_pool_on()) {
    key = db_pool_key(ctx->connect_string, db->query_timeout);
    Dbms dbms = Dbms::other;
    OdbcHandle kept = db_pool_take(key, &dbms);
    if (kept.get()) {  // a login saved: the rest is as for a fresh connection
      ctx->connection_handle = kept.get();
      db->handles.push_back(std::move(kept));
      db_pool_note(ctx, ctx->connection_handle, key, dbms);
      read_identifier_quote(ctx);
      db->dbms = dbms;
      return 1;
    }
  }
  SQLHDBC connection = nullptr;
  SQLRETURN rc = db_handle_alloc(ctx, SQL_HANDLE_DBC, ctx->env_handle, &connection);
  if (!db_succeeded(rc)) {
    db_report_handle(ctx, rc, SQL_HANDLE_ENV, ctx->env_handle);
    db_note_failure(ctx);
    return 0;
  }
  ctx->connection_handle = connection;
  if (db && db->login_timeout > 0)
    (void)odbc().SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(db->login_timeout)), 0);
  // The completed connect string holds the password too: a local buffer,
  // wiped at once, never ctx->name_buf.
  SQLCHAR completed[SCRATCH_SIZE];
  SQLSMALLINT completed_length = 0;
  rc = odbc().SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(ctx->connect_string), SQL_NTS,
                               completed, SCRATCH_SIZE - 1, &completed_length, SQL_DRIVER_NOPROMPT);
  explicit_bzero(completed, sizeof completed);
  if (!db_succeeded(rc)) {
    db_report_handle(ctx, rc, SQL_HANDLE_DBC, connection);
    db_disconnect(ctx, &ctx->connection_handle);
    db_note_failure(ctx);
    if (db) db->failed_connects.emplace_back(ctx->connect_string);
    return 0;
  }
  read_identifier_quote(ctx);
  if (db) db->dbms = read_dbms(connection);
  // The MariaDB driver ignores the statement attribute: the server's own
  // bound for every statement of the session does the same job.
  if (db && db->dbms == Dbms::mariadb && db->query_timeout > 0) {
    char sql[64];
    snprintf(sql, sizeof sql, "SET SESSION max_statement_time = %u", static_cast<unsigned>(db->query_timeout));
    SQLHSTMT statement = nullptr;
    if (db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement))) {
      OdbcHandle owner(SQL_HANDLE_STMT, statement);
      (void)odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    }
  }
  if (db && db_pool_on()) db_pool_note(ctx, connection, key, db->dbms);
  return 1;
}

// Makes a connection ready for the next statement. `connect_string` is a
// heap text or null (null: keep the current string); ownership passes here.
// Returns 1 when a connection is ready, 0 while skipping, before any connect
// string is known, or when the data source did not open (reported once per
// string and run). Inside a transaction block the transaction's connection
// is the only one: it is never parked or replaced.
int16_t db_connect(RunContext* ctx, char* connect_string) {
  if (ctx->scope->skip || run_stopped(ctx)) {
    wipe_free(connect_string);
    return 0;
  }
  DbSession* db = db_session(ctx);
  if (!ctx->env_handle) {
    // Without a driver manager nothing can connect: said once per run.
    if (!db_odbc_load()) {
      wipe_free(connect_string);
      if (db && !db->manager_reported) {
        db->manager_reported = true;
        db_log_error(ctx, "the ODBC driver manager cannot be loaded");
      }
      return 0;
    }
    SQLHENV env = nullptr;
    if (db_pool_on()) {
      // The pool's environment, lent: the run only forgets it at its end.
      env = db_pool_env();
    } else if (db_succeeded(db_handle_alloc(ctx, SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      (void)odbc().SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    } else {
      env = nullptr;
    }
    if (!env) {
      wipe_free(connect_string);
      return 0;
    }
    ctx->env_handle = env;
  }

  bool changed = !ctx->connect_string ||
                 (connect_string && strcmp(connect_string, ctx->connect_string) != 0);
  if (changed && connect_string && db && !db->transactions.empty()) {
    // Another data source would leave the transaction's statements behind.
    wipe_free(connect_string);
    db_log_error(ctx, "connect to another data source inside a transaction");
    db_note_failure(ctx);
    return 0;
  }
  if (changed && connect_string) {
    wipe_free(ctx->connect_string);
    ctx->connect_string = connect_string;
  } else {
    wipe_free(connect_string);
  }
  if (!ctx->connect_string) return 0;
  if (db && !db->transactions.empty()) return ctx->connection_handle ? 1 : 0;

  park_connection(ctx);
  if (!changed && ctx->connection_handle) return 1;
  db_disconnect(ctx, &ctx->connection_handle);
  return open_connection(ctx, db);
}

// The `connect` statement. A null connect string changes nothing; an empty
// one replaces the current string as any other would, but is never sent.
// Either is said once per run and fails. 1 when connected.
int16_t db_connect_statement(RunContext* ctx, const SourceBuffer* src, char* connect_string) {
  if (ctx->scope->skip) {
    wipe_free(connect_string);
    return 0;
  }
  db_note_place(ctx, src);
  if (!connect_string || !*connect_string) {
    DbSession* db = db_session(ctx);
    if (db && !db->empty_connect_reported) {
      db->empty_connect_reported = true;
      db_log_error(ctx, connect_string ? "the connect string is empty" : "the connect string is null");
    }
    if (!connect_string) return 0;
    if (db && !failed_before(db, connect_string)) db->failed_connects.emplace_back(connect_string);
  }
  return db_connect(ctx, connect_string);
}

}  // namespace quib
