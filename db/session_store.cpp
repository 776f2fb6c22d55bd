// The session store over ODBC (see session_store.h). Every statement binds
// its values as parameters: no id, name or value from a request ever
// becomes SQL text.
#include "base/env.h"
#include "db/session_store.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "db/odbc.h"
#include "expr/lib_random.h"

namespace quib {

namespace {

// The three calls the shared entry table lacks, from the same library: read
// long values in pieces, and one transaction for a renewal.
struct StoreApi {
  decltype(&::SQLGetData) SQLGetData;
  decltype(&::SQLSetConnectAttr) SQLSetConnectAttr;
  decltype(&::SQLEndTran) SQLEndTran;
};

const StoreApi* store_api() {
  static StoreApi api;
  static int state = 0;  // 0 not tried, 1 loaded, -1 unavailable
  if (state == 0) {
    state = -1;
    if (!db_odbc_load()) return nullptr;
    // Already loaded by db_odbc_load: this only takes another reference.
    void* handle = dlopen(QUIB_ODBC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    api.SQLGetData = reinterpret_cast<decltype(api.SQLGetData)>(dlsym(handle, "SQLGetData"));
    api.SQLSetConnectAttr = reinterpret_cast<decltype(api.SQLSetConnectAttr)>(dlsym(handle, "SQLSetConnectAttr"));
    api.SQLEndTran = reinterpret_cast<decltype(api.SQLEndTran)>(dlsym(handle, "SQLEndTran"));
    if (!api.SQLGetData || !api.SQLSetConnectAttr || !api.SQLEndTran) return nullptr;
    state = 1;
  }
  return state == 1 ? &api : nullptr;
}

std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!handle || !db_succeeded(odbc().SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
    return "no diagnostic";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

// One parameter: a text (null pointer: SQL NULL) or a whole number.
struct Param {
  const char* text;
  int64_t number;
  bool is_number;
};
Param text_param(const char* t) { return Param{t, 0, false}; }
Param text_param(const std::string& t) { return Param{t.c_str(), 0, false}; }
Param number_param(int64_t n) { return Param{nullptr, n, true}; }

// An executed statement: owns its handle. `ok` tells whether it ran.
class Statement {
 public:
  Statement(SessionStore* store, const char* sql, std::initializer_list<Param> params) {
    if (!store->is_open()) return;
    if (!db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, store->connection(), &handle_))) {
      handle_ = nullptr;
      return;
    }
    params_.assign(params.begin(), params.end());
    indicators_.resize(params_.size());
    SQLUSMALLINT number = 1;
    for (size_t i = 0; i < params_.size(); ++i, ++number) {
      Param& p = params_[i];
      SQLRETURN rc;
      if (p.is_number) {
        indicators_[i] = 0;
        rc = odbc().SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.number, 0,
                                     &indicators_[i]);
      } else {
        SQLLEN length = p.text ? static_cast<SQLLEN>(strlen(p.text)) : 0;
        indicators_[i] = p.text ? length : SQL_NULL_DATA;
        rc = odbc().SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                     static_cast<SQLULEN>(length > 0 ? length : 1), 0,
                                     const_cast<char*>(p.text ? p.text : ""), length, &indicators_[i]);
      }
      if (!db_succeeded(rc)) return;
    }
    SQLRETURN rc = odbc().SQLExecDirect(handle_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    ok_ = db_succeeded(rc) || rc == SQL_NO_DATA;
  }
  ~Statement() {
    if (handle_) odbc().SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  // Rows changed by an UPDATE, INSERT or DELETE; -1 when unknown.
  SQLLEN rows() const {
    SQLLEN n = -1;
    if (ok_ && !db_succeeded(odbc().SQLRowCount(handle_, &n))) n = -1;
    return n;
  }
  // Moves to the next row; false at the end or on failure.
  bool fetch() { return ok_ && db_succeeded(odbc().SQLFetch(handle_)); }
  // Column `column` of the current row as text; `is_null` for SQL NULL.
  bool text(SQLUSMALLINT column, std::string* out, bool* is_null) {
    out->clear();
    *is_null = false;
    char piece[4096];
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = store_api()->SQLGetData(handle_, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
      if (rc == SQL_NO_DATA) return true;
      if (!db_succeeded(rc)) return false;
      if (indicator == SQL_NULL_DATA) {
        *is_null = true;
        return true;
      }
      // A piece is full (the driver keeps a NUL) when more data follows.
      size_t got = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof piece)
                       ? sizeof piece - 1
                       : static_cast<size_t>(indicator);
      out->append(piece, got);
      if (out->size() > SESSION_VALUE_MAX) return false;
      if (rc == SQL_SUCCESS) return true;
    }
  }
  bool number(SQLUSMALLINT column, int64_t* out) {
    SQLLEN indicator = 0;
    SQLRETURN rc = store_api()->SQLGetData(handle_, column, SQL_C_SBIGINT, out, sizeof *out, &indicator);
    return db_succeeded(rc) && indicator != SQL_NULL_DATA;
  }

 private:
  SQLHSTMT handle_ = nullptr;
  std::vector<Param> params_;      // bound in place: kept until the statement is freed
  std::vector<SQLLEN> indicators_;
  bool ok_ = false;
};

// The value column holds SESSION_VALUE_MAX bytes: TEXT does on SQLite and
// PostgreSQL; on MariaDB and MySQL it stops at 64 KiB and MEDIUMTEXT (16
// MiB) is needed. "%s" is the type.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS quib_session (id VARCHAR(64) NOT NULL PRIMARY KEY, "
    "token VARCHAR(64) NOT NULL, created BIGINT NOT NULL, touched BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS quib_session_value (id VARCHAR(64) NOT NULL, name VARCHAR(255) NOT NULL, "
    "content %s, PRIMARY KEY (id, name))",
    "CREATE INDEX IF NOT EXISTS quib_session_touched ON quib_session (touched)",
};

// The type of the value column on the store's server.
const char* value_type(SQLHDBC dbc) {
  char name[128] = {};
  SQLSMALLINT length = 0;
  if (!db_succeeded(odbc().SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length))) return "TEXT";
  return strcasestr(name, "mariadb") || strcasestr(name, "mysql") ? "MEDIUMTEXT" : "TEXT";
}

bool new_id(std::string* out) {
  char text[SESSION_ID_LENGTH + 1];
  if (!rnd_token(SESSION_ID_BYTES, text)) return false;
  out->assign(text);
  return true;
}

// A whole number from 1 to SESSION_SECONDS_MAX in the environment, else `fallback`.
int64_t seconds_from_env(const char* name, int64_t fallback) {
  const char* v = env_get(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = strtoll(v, &end, 10);
  return *end == '\0' && n >= 1 && n <= SESSION_SECONDS_MAX ? n : fallback;
}

}  // namespace

bool sess_config_from_env(SessionConfig* out) {
  out->idle_seconds = seconds_from_env(SESSION_IDLE_ENV, SESSION_IDLE_DEFAULT);
  out->max_age_seconds = seconds_from_env(SESSION_MAX_AGE_ENV, SESSION_MAX_AGE_DEFAULT);
  out->file.clear();
  const char* db = env_get(SESSION_DB_ENV);
  if (db && *db) {
    out->connect = db;
    return true;
  }
  const char* dir = env_get(SESSION_DIR_ENV);
  // A directory that would change the connect string's meaning is refused.
  if (!dir || *dir != '/' || strpbrk(dir, ";{}=") != nullptr) return false;
  out->file = std::string(dir) + "/sessions.db";
  out->connect = "DRIVER=SQLite3;Database=" + out->file + ";Timeout=10000;";
  return true;
}

void sess_private_file(const SessionConfig& config) {
  if (config.file.empty()) return;
  int fd = open(config.file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);  // a failure is the driver's to report when it opens the file
}

bool sess_id_shape(const char* id) {
  if (!id || strlen(id) != SESSION_ID_LENGTH) return false;
  for (const char* p = id; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

SessionStore::~SessionStore() {
  if (connected_) odbc().SQLDisconnect(dbc_);
  if (dbc_) odbc().SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  if (env_) odbc().SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

bool SessionStore::open(const std::string& connect, std::string* error) {
  if (connected_) return true;
  if (!store_api()) {
    *error = "the ODBC driver manager cannot be loaded";
    return false;
  }
  if (!env_) {
    if (!db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      env_ = nullptr;
      *error = "no ODBC environment";
      return false;
    }
    odbc().SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (!dbc_ && !db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    dbc_ = nullptr;
    *error = "no ODBC connection handle";
    return false;
  }
  SQLRETURN rc = odbc().SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str())),
                                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!db_succeeded(rc)) {
    *error = diagnostic(SQL_HANDLE_DBC, dbc_);
    return false;
  }
  connected_ = true;
  // Another server may make the tables at the same moment: a failure here
  // is that race or a real fault, and the next statement tells which.
  const char* type = value_type(dbc_);
  for (const char* sql : SCHEMA) {
    std::string text = sql;
    if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, type);
    Statement make(this, text.c_str(), {});
  }
  return true;
}

bool sess_cleanup(SessionStore* store, const SessionConfig& config, int64_t now, int64_t* removed) {
  int64_t idle_cut = now - config.idle_seconds, age_cut = now - config.max_age_seconds;
  Statement values(store,
                   "DELETE FROM quib_session_value WHERE id IN "
                   "(SELECT id FROM quib_session WHERE touched < ? OR created < ?)",
                   {number_param(idle_cut), number_param(age_cut)});
  if (!values.ok()) return false;
  Statement sessions(store, "DELETE FROM quib_session WHERE touched < ? OR created < ?",
                     {number_param(idle_cut), number_param(age_cut)});
  if (!sessions.ok()) return false;
  *removed = sessions.rows() > 0 ? sessions.rows() : 0;
  return true;
}

bool sess_resume(SessionStore* store, const SessionConfig& config, const char* cookie_id, int64_t now,
                 SessionRecord* out, bool* found) {
  *found = false;
  if (!sess_id_shape(cookie_id)) return true;
  Statement find(store, "SELECT token, created, touched FROM quib_session WHERE id = ?", {text_param(cookie_id)});
  if (!find.ok()) return false;
  std::string token;
  bool token_null = true;
  int64_t created = 0, touched = 0;
  if (!(find.fetch() && find.text(1, &token, &token_null) && find.number(2, &created) && find.number(3, &touched) &&
        !token_null && now - touched <= config.idle_seconds && now - created <= config.max_age_seconds))
    return true;
  Statement touch(store, "UPDATE quib_session SET touched = ? WHERE id = ?", {number_param(now), text_param(cookie_id)});
  if (!touch.ok()) return false;
  out->id = cookie_id;
  out->token = token;
  out->is_new = false;
  *found = true;
  return true;
}

bool sess_begin(SessionStore* store, const SessionConfig& config, const char* cookie_id, int64_t now,
                SessionRecord* out) {
  bool found = false;
  if (!sess_resume(store, config, cookie_id, now, out, &found)) return false;
  if (found) return true;
  // A new session: the offered id is never taken over, whatever it was.
  int64_t removed = 0;
  if (!sess_cleanup(store, config, now, &removed)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {  // a repeat of 256 random bits only in theory
    std::string id, token;
    if (!new_id(&id) || !new_id(&token)) return false;
    Statement insert(store, "INSERT INTO quib_session (id, token, created, touched) VALUES (?, ?, ?, ?)",
                     {text_param(id), text_param(token), number_param(now), number_param(now)});
    if (insert.ok()) {
      out->id = id;
      out->token = token;
      out->is_new = true;
      return true;
    }
  }
  return false;
}

bool sess_get(SessionStore* store, const std::string& id, const char* name, std::string* value, bool* found) {
  Statement read(store, "SELECT content FROM quib_session_value WHERE id = ? AND name = ?",
                 {text_param(id), text_param(name)});
  if (!read.ok()) return false;
  *found = false;
  if (!read.fetch()) return true;
  bool is_null = false;
  if (!read.text(1, value, &is_null)) return false;
  *found = !is_null;
  return true;
}

bool sess_set(SessionStore* store, const std::string& id, const char* name, const char* value) {
  if (!value) {
    Statement remove(store, "DELETE FROM quib_session_value WHERE id = ? AND name = ?",
                     {text_param(id), text_param(name)});
    return remove.ok();
  }
  {
    Statement update(store, "UPDATE quib_session_value SET content = ? WHERE id = ? AND name = ?",
                     {text_param(value), text_param(id), text_param(name)});
    if (!update.ok()) return false;
    if (update.rows() > 0) return true;
  }
  // No row yet (or, on servers that count changed rows only, the same
  // value): insert one, only while the session itself exists.
  Statement insert(store,
                   "INSERT INTO quib_session_value (id, name, content) SELECT id, ?, ? FROM quib_session WHERE id = ?",
                   {text_param(name), text_param(value), text_param(id)});
  if (insert.ok()) return insert.rows() != 0;
  // A concurrent request inserted the same name first, or the value was
  // unchanged (servers that count changed rows only): the row is there, so
  // the update settles it. Any other failure of the insert (a value the
  // column cannot hold) leaves no such row, which the read-back tells.
  {
    Statement again(store, "UPDATE quib_session_value SET content = ? WHERE id = ? AND name = ?",
                    {text_param(value), text_param(id), text_param(name)});
    if (!again.ok()) return false;
    if (again.rows() > 0) return true;
  }
  std::string stored;
  bool found = false;
  return sess_get(store, id, name, &stored, &found) && found && stored == value;
}

bool sess_renew(SessionStore* store, SessionRecord* record) {
  std::string id, token;
  if (!new_id(&id) || !new_id(&token)) return false;
  const StoreApi* api = store_api();
  SQLHDBC dbc = store->connection();
  if (!db_succeeded(api->SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                           0)))
    return false;
  bool ok;
  {
    Statement session(store, "UPDATE quib_session SET id = ?, token = ? WHERE id = ?",
                      {text_param(id), text_param(token), text_param(record->id)});
    ok = session.ok() && session.rows() == 1;
  }
  if (ok) {
    Statement values(store, "UPDATE quib_session_value SET id = ? WHERE id = ?", {text_param(id), text_param(record->id)});
    ok = values.ok();
  }
  ok = db_succeeded(api->SQLEndTran(SQL_HANDLE_DBC, dbc, static_cast<SQLSMALLINT>(ok ? SQL_COMMIT : SQL_ROLLBACK))) &&
       ok;
  api->SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (!ok) return false;
  record->id = id;
  record->token = token;
  return true;
}

bool sess_end(SessionStore* store, const std::string& id) {
  Statement values(store, "DELETE FROM quib_session_value WHERE id = ?", {text_param(id)});
  Statement session(store, "DELETE FROM quib_session WHERE id = ?", {text_param(id)});
  return values.ok() && session.ok();
}

}  // namespace quib
