// The connection pool of a persistent worker (db/pool.h): the keyed hash
// that files a connection, the check before a kept connection is lent out,
// the cleaning when it comes back, and the idle time.
#include "db/pool.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"

namespace quib {

namespace {

struct Kept {
  PoolKey key;
  OdbcHandle connection;
  Dbms dbms;
  int64_t idle_since_ns;
};

// Process-wide: the pool outlives every run by design. A worker is one
// thread serving one request at a time, so nothing here is shared.
struct Pool {
  bool on = false;
  uint32_t size = DEFAULT_POOL_SIZE;
  uint32_t idle_seconds = DEFAULT_POOL_IDLE;
  uint8_t key[32] = {};  // two SipHash keys, one per half of a PoolKey
  OdbcHandle env{SQL_HANDLE_ENV, nullptr};
  std::vector<Kept> kept;  // oldest given back first
};

Pool pool;

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t v[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

// Runs one statement on a kept connection, its result thrown away: true
// when the data source answered.
bool run_quietly(SQLHDBC connection, const char* sql) {
  SQLHSTMT statement = nullptr;
  if (!db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement))) return false;
  OdbcHandle owner(SQL_HANDLE_STMT, statement);
  SQLRETURN rc = odbc().SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  return db_succeeded(rc) || rc == SQL_NO_DATA;
}

// The statement that proves a kept connection alive and puts the session's
// last-insert value back as a fresh login has it, so last_insert_id() on
// the next request never sees the previous request's row. Null: the
// driver's dead-connection flag is all that is asked.
const char* probe_sql(Dbms dbms) {
  switch (dbms) {
    case Dbms::postgresql: return "DISCARD SEQUENCES";
    case Dbms::mariadb: return "SELECT LAST_INSERT_ID(0)";
    case Dbms::sqlite: return nullptr;
    case Dbms::other: return nullptr;
  }
  return nullptr;
}

bool usable(SQLHDBC connection, Dbms dbms) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLINTEGER length = 0;
  SQLRETURN rc = odbc().SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, &length);
  if (db_succeeded(rc) && dead == SQL_CD_TRUE) return false;
  const char* sql = probe_sql(dbms);
  return !sql || run_quietly(connection, sql);
}

// Ends whatever the request left open: a transaction (also one its own SQL
// began), manual commit. False when the connection did not answer.
bool clean(SQLHDBC connection) {
  SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
  SQLINTEGER length = 0;
  if (db_succeeded(odbc().SQLGetConnectAttr(connection, SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit,
                                            &length)) &&
      autocommit != SQL_AUTOCOMMIT_ON) {
    (void)odbc().SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK);
    if (!db_succeeded(odbc().SQLSetConnectAttr(connection, SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON)),
                                               0)))
      return false;
  }
  return db_succeeded(odbc().SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK));
}

}  // namespace

uint64_t db_siphash(const uint8_t key[16], const void* data, size_t size) {
  const uint64_t k0 = load64(key), k1 = load64(key + 8);
  uint64_t v[4] = {0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
                   0x7465646279746573ULL ^ k1};
  const auto* in = static_cast<const uint8_t*>(data);
  size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = load64(in + i);
    v[3] ^= m;
    sip_round(v);
    sip_round(v);
    v[0] ^= m;
  }
  uint64_t last = static_cast<uint64_t>(size) << 56;
  for (size_t i = whole; i < size; ++i) last |= static_cast<uint64_t>(in[i]) << (8 * (i - whole));
  v[3] ^= last;
  sip_round(v);
  sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

bool db_pool_start() {
  db_pool_stop();
  pool.size = env_whole_number(POOL_SIZE_ENV, DEFAULT_POOL_SIZE, POOL_SIZE_MAX);
  pool.idle_seconds = env_whole_number(POOL_IDLE_ENV, DEFAULT_POOL_IDLE, TIMEOUT_MAX);
  if (pool.size == 0) return false;
  // Room for every connection the pool may keep, taken now: giving one
  // back (at the end of a run, also of one whose memory ran out) never
  // allocates.
  try {
    pool.kept.reserve(pool.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < sizeof pool.key) {
    ssize_t got = getrandom(pool.key + done, sizeof pool.key - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  pool.on = true;
  return true;
}

void db_pool_stop() {
  pool.kept.clear();  // connections before their environment
  pool.env.reset();
  explicit_bzero(pool.key, sizeof pool.key);
  pool.on = false;
}

bool db_pool_on() { return pool.on; }

SqlHandle db_pool_env() {
  if (!pool.on || !db_odbc_load()) return nullptr;
  if (!pool.env.get()) {
    SQLHENV env = nullptr;
    if (!db_succeeded(odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return nullptr;
    pool.env = OdbcHandle(SQL_HANDLE_ENV, env);
    (void)odbc().SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  return pool.env.get();
}

PoolKey db_pool_key(const char* connect_string, uint32_t query_timeout) {
  // The string, a NUL that no connect string holds, then the timeout.
  // One allocation of the whole length before the first byte is copied:
  // no copy of the string is ever left behind unwiped by a reallocation,
  // also when memory runs out.
  size_t length = connect_string ? strlen(connect_string) : 0;
  std::string material;
  material.reserve(length + 5);
  material.append(connect_string ? connect_string : "", length);
  material.push_back('\0');
  for (int i = 0; i < 4; ++i) material.push_back(static_cast<char>(query_timeout >> (8 * i)));
  PoolKey key{db_siphash(pool.key, material.data(), material.size()),
              db_siphash(pool.key + 16, material.data(), material.size())};
  explicit_bzero(material.data(), material.size());
  return key;
}

OdbcHandle db_pool_take(const PoolKey& key, Dbms* dbms) {
  for (size_t i = pool.kept.size(); i-- > 0;) {  // the most recently used first
    if (!(pool.kept[i].key == key)) continue;
    Kept k = std::move(pool.kept[i]);
    pool.kept.erase(pool.kept.begin() + static_cast<std::ptrdiff_t>(i));
    if (usable(k.connection.get(), k.dbms)) {
      *dbms = k.dbms;
      return std::move(k.connection);
    }
    // Dead (the server restarted, the network dropped it): closed as it
    // goes out of scope, and the next one of the key is tried.
  }
  return {};
}

void db_pool_give(const PoolKey& key, OdbcHandle connection, Dbms dbms) {
  if (!pool.on || !connection.get() || dbms == Dbms::sqlite) return;
  if (!clean(connection.get())) return;
  if (pool.kept.size() >= pool.size) pool.kept.erase(pool.kept.begin());  // the longest idle goes
  pool.kept.push_back({key, std::move(connection), dbms, clock_monotonic_ns()});
}

void db_pool_expire() {
  if (pool.kept.empty()) return;
  int64_t oldest = clock_monotonic_ns() - static_cast<int64_t>(pool.idle_seconds) * 1000000000;
  size_t keep = 0;
  for (size_t i = 0; i < pool.kept.size(); ++i)
    if (pool.kept[i].idle_since_ns > oldest) pool.kept[keep++] = std::move(pool.kept[i]);
  pool.kept.resize(keep);
}

size_t db_pool_count() { return pool.kept.size(); }

void db_pool_note(RunContext* ctx, SqlHandle connection, const PoolKey& key, Dbms dbms) {
  if (DbSession* db = db_session(ctx)) db->pooled.push_back({connection, key, dbms});
}

bool db_pool_release(RunContext* ctx, SqlHandle* slot) {
  DbSession* db = ctx->db;
  if (!db || !slot || !*slot) return false;
  for (size_t i = 0; i < db->pooled.size(); ++i) {
    if (db->pooled[i].handle != *slot) continue;
    PooledConnection noted = db->pooled[i];
    db->pooled.erase(db->pooled.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = db->handles.size(); j-- > 0;) {
      if (db->handles[j].get() != *slot) continue;
      OdbcHandle owner = std::move(db->handles[j]);
      db->handles.erase(db->handles.begin() + static_cast<std::ptrdiff_t>(j));
      *slot = nullptr;
      db_pool_give(noted.key, std::move(owner), noted.dbms);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace quib
