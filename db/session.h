// Private to db/: the database layer's state of one run beyond the handles
// that the context and its frames hold. Made at the first database
// operation of a run (db_session), released by db_close at the end.
//
//   - the connect strings that failed in this run, so a data source that
//     did not open is tried once per string and reported once;
//   - the operator's login and query timeouts, read from the environment
//     when the session is made;
//   - the place (script file and line) of the directive being run, which
//     database diagnostics carry;
//   - the open transaction blocks, the data source's kind (for the last
//     insert id) and the count of failed database operations, by which a
//     transaction block knows whether to commit.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/run.h"
#include "db/handle.h"

namespace quib {

// Login and query timeouts in seconds; 0 means none. The environment names
// that override them, read once per run: a value that is not a whole number
// from 0 to 86400 keeps the default.
constexpr uint32_t DEFAULT_LOGIN_TIMEOUT = 10;
constexpr uint32_t DEFAULT_QUERY_TIMEOUT = 30;
constexpr uint32_t TIMEOUT_MAX = 86400;
constexpr const char* LOGIN_TIMEOUT_ENV = "QUIB_DB_LOGIN_TIMEOUT";
constexpr const char* QUERY_TIMEOUT_ENV = "QUIB_DB_QUERY_TIMEOUT";

// The kinds of data source the layer knows by name (SQL_DBMS_NAME).
enum class Dbms { other, sqlite, postgresql, mariadb };

// One open transaction block. The outermost holds the connection's own
// transaction; a nested one a savepoint, where the data source has them.
struct TransactionLevel {
  uint32_t failures_at_start;  // DbSession::failures when the level (or its last commit) began
  bool savepoint;              // a nested level with a savepoint of its own
};

// A result column whose value cannot be the driver's buffer itself: the
// driver writes `integer` (a 64-bit integer column) or `text` (the exact
// digits of a bigint, numeric or decimal column) and `indicator`, and after
// each fetch db_fetch turns them into the column variable `value`.
struct ColumnConversion {
  const ScopeFrame* frame;  // the frame whose statement fetches the column
  ScriptValue* value;       // the column variable
  bool wide_integer;        // integer, else exact digits in text
  int64_t indicator;        // the driver's length/indicator word
  int64_t integer;
  std::unique_ptr<char[]> text;  // size + 1 bytes, the last one always NUL
  int64_t size;                  // bytes bound for text
};

// The key under which the connection pool files a connection (db/pool.h):
// a keyed hash of its connect string, never the string.
struct PoolKey {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const PoolKey&) const = default;
};

// A connection of the run that goes back to the pool when it is released.
struct PooledConnection {
  SqlHandle handle;
  PoolKey key;
  Dbms dbms;
};

struct DbSession {
  std::vector<std::string> failed_connects;  // wiped before they are released
  bool manager_reported = false;             // "driver manager cannot be loaded" was logged
  bool empty_connect_reported = false;       // a null or empty connect string was logged
  uint32_t login_timeout = DEFAULT_LOGIN_TIMEOUT;
  uint32_t query_timeout = DEFAULT_QUERY_TIMEOUT;
  std::string place_file;  // the directive's script file; empty when none is known
  uint32_t place_line = 0;
  Dbms dbms = Dbms::other;     // of the current connection
  std::vector<TransactionLevel> transactions;  // open transaction blocks, the outermost first
  uint32_t failures = 0;          // failed database operations so far in this run
  std::vector<std::unique_ptr<ColumnConversion>> conversions;  // of every open statement
  std::vector<OdbcHandle> handles;  // long-lived handles, in order of allocation (db/handle.h)
  std::vector<PooledConnection> pooled;  // connections to give back to the pool (persistent mode only)
};

// The run's session, made on demand; null only when memory runs out.
DbSession* db_session(RunContext* ctx);
// Releases the session (wiping the stored connect strings); its handles
// must be freed first (db_handle_free_all).
void db_session_free(RunContext* ctx);
// Notes the place of the directive read from `src`: a script file's name and
// its current line. A recording (a replayed row loop or procedure body) has
// no file: the last place noted stays.
void db_note_place(RunContext* ctx, const SourceBuffer* src);
// Counts one failed database operation (a statement, a fetch, a connect).
void db_note_failure(RunContext* ctx);
// Logs one line of the layer's own ("Database error in main.qib at line 3:
// the connect string is empty") and counts it as an error.
void db_log_error(RunContext* ctx, const char* message);

}  // namespace quib
