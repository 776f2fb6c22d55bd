// The server-side store of web sessions: one row per session (its id, form
// token, creation and last-use times) and one row per value, so that two
// requests of one session writing different names never overwrite each
// other. Reached over a connection of its own (not the page's), through the
// same ODBC driver manager, loaded on first use: an SQLite file by default,
// or any data source the operator names (PostgreSQL, MariaDB), which lets
// several web servers share sessions.
//
// Tables (made when missing):
//   quib_session        (id, token, created, touched)   times in Unix seconds
//   quib_session_value  (id, name, content)              primary key (id, name)
//
// Every function returns a status; out-parameters are valid only on success.
// Ids and tokens are base64url texts of 32 random bytes from the kernel.
#pragma once
#include <cstdint>
#include <string>

namespace quib {

constexpr size_t SESSION_ID_BYTES = 32;  // 256 bits
constexpr size_t SESSION_ID_LENGTH = 43;  // its base64url text
constexpr size_t SESSION_NAME_MAX = 255;  // a value's name, in bytes
constexpr size_t SESSION_VALUE_MAX = 1 << 20;  // a value's text, in bytes

// What the operator set: where the store is and how long sessions live.
struct SessionConfig {
  std::string connect;      // ODBC connect string of the store
  int64_t idle_seconds;     // a session unused this long has expired
  int64_t max_age_seconds;  // a session this old has expired, however used
  std::string file;         // the SQLite file of a QUIB_SESSION_DIR store; "" for a connect string
};

// Environment names. QUIB_SESSION_DB (a connect string) wins over
// QUIB_SESSION_DIR (a directory for the SQLite file sessions.db).
constexpr const char* SESSION_DB_ENV = "QUIB_SESSION_DB";
constexpr const char* SESSION_DIR_ENV = "QUIB_SESSION_DIR";
constexpr const char* SESSION_IDLE_ENV = "QUIB_SESSION_IDLE";
constexpr const char* SESSION_MAX_AGE_ENV = "QUIB_SESSION_MAX_AGE";
constexpr int64_t SESSION_IDLE_DEFAULT = 30 * 60;
constexpr int64_t SESSION_MAX_AGE_DEFAULT = 12 * 60 * 60;
constexpr int64_t SESSION_SECONDS_MAX = 366LL * 24 * 60 * 60;

// Reads the settings from the environment. False when neither a connect
// string nor a usable directory is set: sessions are off then. Times that
// are not whole numbers from 1 to SESSION_SECONDS_MAX keep their defaults.
[[nodiscard]] bool sess_config_from_env(SessionConfig* out);

// Makes the SQLite file of a directory store, when it is missing, with mode
// 0600: the ids in it are as good as passwords, and the driver would make it
// readable by every local user. An existing file is left as it is.
void sess_private_file(const SessionConfig& config);

// True when `id` has the shape of an id this store makes (and so may be
// looked up at all).
[[nodiscard]] bool sess_id_shape(const char* id);

// One live session as the store knows it.
struct SessionRecord {
  std::string id;
  std::string token;  // the form token
  bool is_new = false;
};

// The store's connection: owns its ODBC environment and connection handles
// and frees them (disconnecting first) on destruction.
class SessionStore {
 public:
  SessionStore() = default;
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Connects and makes the tables when missing. False (with `error`, the
  // driver's message) when the store cannot be reached.
  [[nodiscard]] bool open(const std::string& connect, std::string* error);
  void* connection() const { return dbc_; }
  bool is_open() const { return connected_; }

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool connected_ = false;
};

// Resumes the session `cookie_id` names when it is live at `now` (its use
// time is then moved to `now`); otherwise, for no id, a forged or unknown
// one or an expired session, makes a new session with a fresh id (never the
// one offered) and removes every expired session first.
[[nodiscard]] bool sess_begin(SessionStore* store, const SessionConfig& config, const char* cookie_id,
                              int64_t now, SessionRecord* out);
// Only the resuming half of sess_begin: `found` false (status true) when
// `cookie_id` names no live session; nothing is made then.
[[nodiscard]] bool sess_resume(SessionStore* store, const SessionConfig& config, const char* cookie_id, int64_t now,
                               SessionRecord* out, bool* found);
// The value of `name`; `found` false (status true) when it has none.
[[nodiscard]] bool sess_get(SessionStore* store, const std::string& id, const char* name, std::string* value,
                            bool* found);
// Writes `value` under `name` (a null value removes the name). Touches only
// that name's row. False when the session is gone or the store fails.
[[nodiscard]] bool sess_set(SessionStore* store, const std::string& id, const char* name, const char* value);
// Gives the session a new id and form token, keeping its values: the old id
// resumes nothing afterwards. In one transaction.
[[nodiscard]] bool sess_renew(SessionStore* store, SessionRecord* record);
// Removes the session and its values.
[[nodiscard]] bool sess_end(SessionStore* store, const std::string& id);
// Removes every session expired at `now`, with its values; `removed` gets
// the number of sessions removed.
[[nodiscard]] bool sess_cleanup(SessionStore* store, const SessionConfig& config, int64_t now, int64_t* removed);

}  // namespace quib
