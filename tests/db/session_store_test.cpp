// The session store on each backend: create and resume, expiry by idle time
// and by age, cleanup of expired rows, a forged or unknown id never taken
// over, renewal at sign-in leaving the old id dead, ending, values of any
// length and content, and concurrent requests of one session writing
// different names (both kept) through connections of their own.
#include <thread>

#include "db/session_store.h"
#include "db_fixture.h"

namespace quib::testing {
namespace {

// Drives the session functions directly against the test's database and passes the time in as a
// number, so expiry is checked to the second without waiting. SetUp points config_ at that
// database and sets short limits; open() then gives a connected store, and begin() resumes or
// starts a session through it as a request would. Tests write with sess_set and read back with
// get(), and they query the tables through db_ where leftover rows might not show through the
// store. A cookie of nullptr stands for a request that sent none.
class SessionStoreTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip raised in DbTest::SetUp returns only from that function, so it has to be checked here
    // before db_ is used.
    if (IsSkipped()) return;
    config_.connect = db_->connect_string();
    config_.idle_seconds = 100;
    config_.max_age_seconds = 1000;
  }
  // A store connected to this test's database, as one request has it.
  std::unique_ptr<SessionStore> open() {
    // A failed open is recorded but does not stop the test, so the caller still gets a store
    // object, never null.
    auto store = std::make_unique<SessionStore>();
    std::string error;
    EXPECT_TRUE(store->open(config_.connect, &error)) << error;
    return store;
  }
  SessionRecord begin(SessionStore* store, const char* cookie, int64_t now) {
    SessionRecord r;
    EXPECT_TRUE(sess_begin(store, config_, cookie, now, &r));
    return r;
  }
  std::string get(SessionStore* store, const std::string& id, const char* name) {
    std::string value;
    bool found = false;
    EXPECT_TRUE(sess_get(store, id, name, &value, &found));
    return found ? value : "<none>";
  }
  SessionConfig config_;
};

TEST_P(SessionStoreTest, CreateResumeAndExpire) {
  auto store = open();
  SessionRecord a = begin(store.get(), nullptr, 10000);
  EXPECT_TRUE(a.is_new);
  EXPECT_TRUE(sess_id_shape(a.id.c_str())) << a.id;
  EXPECT_TRUE(sess_id_shape(a.token.c_str()));
  EXPECT_NE(a.id, a.token);
  ASSERT_TRUE(sess_set(store.get(), a.id, "user", "ann"));

  // The rows depend on their order, because each resume moves the last use forward. 10200 is 200
  // seconds after the start but only 100 after the use at 10100, so it resumes; 10301 is 101 after
  // 10200 and does not.
  struct Row {
    int64_t now;
    bool resumes;
    const char* why;
  } rows[] = {
      {10000, true, "the same second"},
      {10100, true, "idle exactly the limit"},
      {10200, true, "used again at 10100: idle counts from the last use"},
      {10301, false, "idle one second past the limit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    SessionRecord r = begin(store.get(), a.id.c_str(), row.now);
    EXPECT_EQ(!r.is_new, row.resumes);
    if (row.resumes) {
      EXPECT_EQ(r.id, a.id);
      EXPECT_EQ(r.token, a.token);
      EXPECT_EQ(get(store.get(), r.id, "user"), "ann");
    } else {
      EXPECT_NE(r.id, a.id);
      EXPECT_EQ(get(store.get(), r.id, "user"), "<none>");
    }
  }
  // Asked of the table itself: the session now has another id, so get() on the new one would not
  // show rows left under the old.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session_value WHERE id = '" + a.id + "'"), "0")
      << "the expired session's values were removed";

  // Absolute age: used every 50 seconds, it still ends 1000 seconds after it began.
  SessionRecord b = begin(store.get(), nullptr, 20000);
  // Steps of 50 stay well inside the idle limit of 100, so only age can end this session. The last
  // resume, at 21000, is at an age of exactly 1000; the call at 21001 comes after just one idle
  // second.
  for (int64_t t = 20050; t <= 21000; t += 50) EXPECT_EQ(begin(store.get(), b.id.c_str(), t).id, b.id) << t;
  EXPECT_TRUE(begin(store.get(), b.id.c_str(), 21001).is_new) << "one second past the age limit";
}

TEST_P(SessionStoreTest, ForgedUnknownAndMalformedIdsStartANewSession) {
  auto store = open();
  std::string forged(SESSION_ID_LENGTH, 'A');
  // The row with the quote keeps the right length, so only its character makes it malformed.
  // begin() also expects success for every row: a bad cookie leads to a new session, not to an
  // error.
  struct Row {
    std::string cookie;
    const char* why;
  } rows[] = {
      {forged, "well formed but never issued: an attacker's chosen id"},
      {forged.substr(1), "one character short"},
      {forged + "A", "one character long"},
      {forged.substr(1) + "'", "a quote in it"},
      {"", "empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    SessionRecord r = begin(store.get(), row.cookie.c_str(), 5000);
    EXPECT_TRUE(r.is_new);
    EXPECT_NE(r.id, row.cookie) << "the offered id is never taken over";
  }
  // The loop looks only at the ids handed back; this makes sure no row was stored under the
  // offered id either.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session WHERE id = '" + forged + "'"), "0");
}

TEST_P(SessionStoreTest, RenewalRefusesFixationAndEndingRemovesAll) {
  auto store = open();
  SessionRecord s = begin(store.get(), nullptr, 1000);
  ASSERT_TRUE(sess_set(store.get(), s.id, "cart", "3 items"));
  // sess_renew writes the new id and token into s, so the old ones must be copied first.
  std::string old_id = s.id, old_token = s.token;
  ASSERT_TRUE(sess_renew(store.get(), &s));
  EXPECT_NE(s.id, old_id);
  EXPECT_NE(s.token, old_token) << "a new form token too";
  EXPECT_EQ(get(store.get(), s.id, "cart"), "3 items") << "values move to the new id";
  // One second after the start neither limit has passed, so only the renewal can explain why the
  // old id no longer resumes.
  SessionRecord old = begin(store.get(), old_id.c_str(), 1001);
  EXPECT_TRUE(old.is_new) << "the id known before sign-in resumes nothing";
  EXPECT_NE(old.id, old_id);
  EXPECT_EQ(begin(store.get(), s.id.c_str(), 1002).id, s.id);

  ASSERT_TRUE(sess_end(store.get(), s.id));
  EXPECT_TRUE(begin(store.get(), s.id.c_str(), 1003).is_new);
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session_value WHERE id = '" + s.id + "'"), "0");
  EXPECT_FALSE(sess_set(store.get(), s.id, "cart", "x")) << "no value for a session that has ended";
  // Holds the id and token of the ended session; renewing it must fail instead of bringing the
  // session back.
  SessionRecord gone{s.id, s.token, false};
  EXPECT_FALSE(sess_renew(store.get(), &gone));
}

TEST_P(SessionStoreTest, ValuesOfAnyLengthAndContent) {
  auto store = open();
  SessionRecord s = begin(store.get(), nullptr, 1000);
  std::string long_value(10000, 'x');
  long_value[4095] = 'y';  // across the read pieces
  // The UTF-8 text is split after \x9f because the following e is a hex digit and would otherwise
  // be read as part of the escape.
  struct Row {
    const char* name;
    std::string value;
    const char* why;
  } rows[] = {
      {"quote", "it's \"quoted\"; DROP TABLE quib_session; --", "SQL in a value stays a value"},
      {"utf8", "gr\xc3\xb6\xc3\x9f""e \xe2\x82\xac", "UTF-8"},
      {"empty", "", "the empty text is a value, not a removal"},
      {"long", long_value, "longer than one read piece"},
      {"largest", std::string(SESSION_VALUE_MAX, 'z'), "the largest value a script may store"},
      {"it's", "name with a quote", "SQL in a name stays a name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(sess_set(store.get(), s.id, row.name, row.value.c_str()));
    EXPECT_EQ(get(store.get(), s.id, row.name), row.value);
  }
  ASSERT_TRUE(sess_set(store.get(), s.id, "utf8", "second"));
  EXPECT_EQ(get(store.get(), s.id, "utf8"), "second") << "overwritten";
  // A database may count no changed rows when an update leaves the value as it was; that must not
  // be reported as a failure.
  ASSERT_TRUE(sess_set(store.get(), s.id, "utf8", "second")) << "the same value again";
  ASSERT_TRUE(sess_set(store.get(), s.id, "utf8", nullptr));
  EXPECT_EQ(get(store.get(), s.id, "utf8"), "<none>") << "null removes";
  EXPECT_EQ(get(store.get(), s.id, "never"), "<none>");
  // The session's row is still there after the value containing DROP TABLE was stored, and none of
  // the writes added another.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session"), "1");
}

TEST_P(SessionStoreTest, ConcurrentRequestsKeepEachOthersValues) {
  auto first = open();
  SessionRecord s = begin(first.get(), nullptr, 1000);
  // Two requests of the same session, interleaved: each read the session
  // before the other wrote.
  auto second = open();
  SessionRecord again = begin(second.get(), s.id.c_str(), 1001);
  ASSERT_EQ(again.id, s.id);
  ASSERT_TRUE(sess_set(first.get(), s.id, "a", "from the first"));
  ASSERT_TRUE(sess_set(second.get(), s.id, "b", "from the second"));
  EXPECT_EQ(get(first.get(), s.id, "b"), "from the second");
  EXPECT_EQ(get(second.get(), s.id, "a"), "from the first");

  // Truly at once: four requests, each writing its own names many times.
  constexpr int writers = 4, passes = 25;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> failures(writers, 0);
  for (int w = 0; w < writers; ++w) {
    // w is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, w] {
      SessionStore store;
      std::string error;
      if (!store.open(config_.connect, &error)) {
        // A writer that cannot start counts all its passes as failed, so the check after the join
        // reports it.
        failures[w] = passes;
        return;
      }
      SessionRecord r;
      if (!sess_begin(&store, config_, s.id.c_str(), 1002, &r) || r.id != s.id) {
        failures[w] = passes;
        return;
      }
      for (int i = 0; i < passes; ++i) {
        // Five names are used in turn, so each is written once and then overwritten four times.
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i % 5);
        if (!sess_set(&store, s.id, name.c_str(), std::to_string(i).c_str())) ++failures[w];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w = 0; w < writers; ++w) {
    EXPECT_EQ(failures[w], 0) << "writer " << w;
    for (int k = 0; k < 5; ++k) {
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(k);
      // The last write to a name wins: name 3 is written at i = 3, 8, 13, 18 and 23, and 25 - 5 +
      // 3 = 23.
      EXPECT_EQ(get(first.get(), s.id, name.c_str()), std::to_string(passes - 5 + k)) << name;
    }
  }
  EXPECT_EQ(get(first.get(), s.id, "a"), "from the first");
  EXPECT_EQ(get(first.get(), s.id, "b"), "from the second");
}

TEST_P(SessionStoreTest, CleanupRemovesOnlyExpiredSessions) {
  auto store = open();
  SessionRecord old_idle = begin(store.get(), nullptr, 1000);
  SessionRecord live = begin(store.get(), nullptr, 1050);
  ASSERT_TRUE(sess_set(store.get(), old_idle.id, "x", "1"));
  ASSERT_TRUE(sess_set(store.get(), live.id, "x", "2"));
  // Starts at -1 so that a count that was never filled in differs from a true 0.
  int64_t removed = -1;
  // At 1120 the first session has been idle for 120 seconds, over the limit of 100, and the second
  // for 70.
  ASSERT_TRUE(sess_cleanup(store.get(), config_, 1120, &removed));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session"), "1");
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session_value"), "1");
  EXPECT_EQ(get(store.get(), live.id, "x"), "2");
}

TEST(SessionConfig, FromTheEnvironment) {
  unsetenv(SESSION_DB_ENV);
  setenv(SESSION_DIR_ENV, "/var/lib/quib", 1);
  unsetenv(SESSION_IDLE_ENV);
  setenv(SESSION_MAX_AGE_ENV, "0", 1);
  SessionConfig c;
  ASSERT_TRUE(sess_config_from_env(&c));
  EXPECT_EQ(c.connect, "DRIVER=SQLite3;Database=/var/lib/quib/sessions.db;Timeout=10000;");
  EXPECT_EQ(c.file, "/var/lib/quib/sessions.db") << "the file made private before the driver opens it";
  EXPECT_EQ(c.idle_seconds, SESSION_IDLE_DEFAULT);
  EXPECT_EQ(c.max_age_seconds, SESSION_MAX_AGE_DEFAULT) << "0 is no age";
  setenv(SESSION_IDLE_ENV, "60", 1);
  setenv(SESSION_DB_ENV, "DSN=sessions;", 1);
  // c still holds the file path from the first call, so the empty file below shows that the field
  // is reset and not just left alone.
  ASSERT_TRUE(sess_config_from_env(&c));
  EXPECT_EQ(c.connect, "DSN=sessions;") << "a connect string wins";
  EXPECT_EQ(c.file, "") << "and names no file to make";
  EXPECT_EQ(c.idle_seconds, 60);
  // A connect string would win over the directory, and the bad directories below would never be
  // looked at.
  unsetenv(SESSION_DB_ENV);
  // A relative path, a semicolon that would add a setting of its own to the connect string, and an
  // empty text are each refused.
  for (const char* dir : {"relative/dir", "/tmp/a;Driver=x", ""}) {
    setenv(SESSION_DIR_ENV, dir, 1);
    EXPECT_FALSE(sess_config_from_env(&c)) << dir;
  }
  unsetenv(SESSION_DIR_ENV);
  EXPECT_FALSE(sess_config_from_env(&c)) << "nothing set: sessions are off";
  unsetenv(SESSION_IDLE_ENV);
  unsetenv(SESSION_MAX_AGE_ENV);
}

// A TEST_P suite runs only when it is instantiated with parameters; SessionConfig is a plain TEST
// and needs no database.
QUIB_DB_BACKENDS(SessionStoreTest);

}  // namespace
}  // namespace quib::testing
