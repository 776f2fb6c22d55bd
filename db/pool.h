// Private to db/ (and the FastCGI worker that switches it on): the
// connection pool of a persistent worker. A CGI run opens its connections
// and closes them at its end; a FastCGI worker serves many requests and
// keeps the connections of one request for the next, which saves the login
// (a PostgreSQL login with a password costs milliseconds, the page itself
// far less).
//
// The pool is the one piece of database state that outlives a run, so it is
// process-wide, and off until db_pool_start (CGI mode never calls it). It
// holds:
//   - one ODBC environment, lent to every run (a run only forgets it);
//   - at most `size` idle connections, each filed under a keyed hash of its
//     connect string (SipHash-2-4 with a random key of this process, two
//     64-bit halves): the string itself, which may hold a password, is never
//     kept, and no one who does not know the key can make two strings share
//     an entry.
// A connection given back is rolled back and put back in autocommit; one
// taken out is checked first (the driver's dead-connection flag, then a
// statement that also resets the session's last-insert value, so nothing of
// the request before shows), and a dead one is closed and passed over: the
// caller then opens a fresh one, and the page never sees the difference.
// Connections idle longer than the idle time are closed by db_pool_expire.
// SQLite connections are never kept: a database file replaced between
// requests must be the one the next request opens, and opening costs little.
#pragma once
#include <cstddef>
#include <cstdint>

#include "db/db.h"
#include "db/handle.h"
#include "db/session.h"

namespace quib {

// db_pool_start, db_pool_stop, db_pool_expire and db_pool_count are the
// worker's side (db/db.h).

// Defaults of the worker's settings QUIB_DB_POOL_SIZE (connections kept per
// worker; 0 switches the pool off) and QUIB_DB_POOL_IDLE (seconds a kept
// connection may stay idle).
constexpr uint32_t DEFAULT_POOL_SIZE = 4;
constexpr uint32_t DEFAULT_POOL_IDLE = 60;
constexpr uint32_t POOL_SIZE_MAX = 64;
constexpr const char* POOL_SIZE_ENV = "QUIB_DB_POOL_SIZE";
constexpr const char* POOL_IDLE_ENV = "QUIB_DB_POOL_IDLE";

// SipHash-2-4 of `size` bytes under the 16-byte `key`.
uint64_t db_siphash(const uint8_t key[16], const void* data, size_t size);

bool db_pool_on();
// The pool's environment, made at the first call; null when the pool is off
// or the driver manager cannot make one.
SqlHandle db_pool_env();
// The key of a connect string for a run whose query timeout is
// `query_timeout` (a MariaDB session keeps the timeout it was given).
PoolKey db_pool_key(const char* connect_string, uint32_t query_timeout);
// Takes a kept connection filed under `key`, checked and ready; an empty
// owner when there is none. *dbms is set when a connection is returned.
OdbcHandle db_pool_take(const PoolKey& key, Dbms* dbms);
// Gives a connection back to be kept under `key`. A connection that cannot
// be kept (SQLite, a full pool, a rollback that failed) is closed here.
void db_pool_give(const PoolKey& key, OdbcHandle connection, Dbms dbms);
// The run's side: a connection the run opened (`fresh`) or took from the
// pool is noted with its key, so that db_disconnect can give it back.
void db_pool_note(RunContext* ctx, SqlHandle connection, const PoolKey& key, Dbms dbms);
// When `*slot` is a noted connection: its owner leaves the run's register
// for the pool, the slot is cleared and true returned. False otherwise (the
// caller frees the handle as without a pool).
bool db_pool_release(RunContext* ctx, SqlHandle* slot);

}  // namespace quib
