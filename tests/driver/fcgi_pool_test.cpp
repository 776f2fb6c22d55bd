// The connection pool of `quib --fastcgi` against a real PostgreSQL server
// (the suite's, named by QUIB_PG_DIR; skipped without it): the workers keep
// their logins across requests and never hold more connections than there
// are workers, connections the server dropped are replaced without the page
// noticing, nothing a request left on its connection (an open transaction,
// the session's last insert id) reaches the next one,
// and an idle connection is closed. Each test has a database of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "tests/driver/fcgi_client.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One psql command against the test server; its output without the final
// newline.
std::string psql(const std::string& database, const std::string& sql) {
  std::string command = "psql -X -q -At -d " + database + " -c \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class FcgiPoolPostgreSQL : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pg = getenv("QUIB_PG_DIR");
    if (!pg || !fs::exists(fs::path(pg) / "odbc")) GTEST_SKIP() << "no PostgreSQL test server (QUIB_PG_DIR)";
    std::istringstream env(read_text(fs::path(pg) / "env"));
    for (std::string line; std::getline(env, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    database_ = "quib_pool_" + std::to_string(getpid());
    psql("postgres", "drop database if exists " + database_);
    ASSERT_EQ(psql("postgres", "create database " + database_), "");
    ASSERT_EQ(psql(database_, "create table hits (id serial primary key, n int not null)"), "");
    std::string dsn = read_text(fs::path(pg) / "odbc") + "Database=" + database_ + ";";
    dir_ = fs::temp_directory_path() / ("quib-fcgi-pool-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "hit.qib") << "{connect \"" << dsn
                                    << "\"}{input n}{insert into hits (n) values (:n)}[{error}]";
    // A transaction block the page never ends.
    std::ofstream(dir_ / "begin.qib") << "{connect \"" << dsn
                                      << "\"}{transaction}{insert into hits (n) values (-1)}[{error}]";
    std::ofstream(dir_ / "lastid.qib") << "{connect \"" << dsn << "\"}[{last_insert_id()}]";
    std::ofstream(dir_ / "count.qib") << "{connect \"" << dsn
                                      << "\"}{select count(*) as c from hits where n = -1}{c}{end}";
  }
  void TearDown() override {
    if (master_ > 0) {
      kill(master_, SIGTERM);
      waitpid(master_, nullptr, 0);
    }
    if (!database_.empty()) psql("postgres", "drop database if exists " + database_ + " with (force)");
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void start(int workers, const char* idle_seconds) {
    port_ = fcgi_test_free_port();
    std::string address = "127.0.0.1:" + std::to_string(port_);
    master_ = fork();
    if (master_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(2);
      unsetenv("quibdebug");
      setenv("QUIB_DB_POOL_IDLE", idle_seconds, 1);
      std::string count = std::to_string(workers);
      execl(QUIB_BINARY_DIR "/quib", "quib", "--fastcgi", address.c_str(), "--workers", count.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!fcgi_test_wait_listening(port_)) FAIL() << "the server did not listen";
  }
  FcgiReply get(const std::string& query) {
    int fd = fcgi_test_connect(port_);
    if (fd < 0) return {};
    fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", query}}, ""));
    FcgiReply r = fcgi_test_reply(fd, 1, 20000);
    close(fd);
    return r;
  }
  // `count` requests of hit.qib from `clients` threads at once; the number
  // that did not answer "[False]" with status 0.
  int hit_many(int first, int count, int clients) {
    std::atomic<int> next{first}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
      threads.emplace_back([&] {
        for (int n; (n = next++) < first + count;) {
          FcgiReply r = get("hit.qib&n=" + std::to_string(n));
          if (r.ended != FCGI_REQUEST_COMPLETE || r.app_status != 0 || r.out != "[False]") ++failed;
        }
      });
    for (std::thread& t : threads) t.join();
    return failed;
  }
  std::string server_connections() {
    return psql("postgres", "select count(*) from pg_stat_activity where datname = '" + database_ + "'");
  }

  std::string database_;
  fs::path dir_;
  int port_ = 0;
  pid_t master_ = -1;
};

TEST_F(FcgiPoolPostgreSQL, WorkersKeepOneLoginEachAndSurviveDroppedConnections) {
  start(8, "60");
  EXPECT_EQ(hit_many(0, 200, 16), 0);
  std::string used = server_connections();
  EXPECT_GE(std::stoi(used), 1);
  EXPECT_LE(std::stoi(used), 8) << "more logins than workers: connections were not kept";
  // The server drops every connection (as a restart does): the next
  // requests get fresh ones and none of them fails.
  EXPECT_NE(psql("postgres", "select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = '" +
                                 database_ + "'"),
            "0");
  EXPECT_EQ(hit_many(200, 100, 16), 0);
  EXPECT_EQ(psql(database_, "select count(distinct n) from hits"), "300");
  EXPECT_LE(std::stoi(server_connections()), 8);
}

TEST_F(FcgiPoolPostgreSQL, NothingOfARequestStaysOnItsConnection) {
  start(1, "60");  // one worker: every request reuses the same connection
  EXPECT_EQ(get("begin.qib").out, "[False]");
  // The transaction the page left open is gone: its row was rolled back,
  // it holds no lock and autocommit is back, so the next page's row stays.
  EXPECT_EQ(get("hit.qib&n=7").out, "[False]");
  EXPECT_EQ(get("count.qib").out, "0");
  EXPECT_EQ(psql(database_, "select count(*) from hits"), "1");
  // The insert above set the session's last value; a page on the same
  // connection that inserted nothing sees none, as on a fresh login.
  EXPECT_EQ(get("lastid.qib").out, "[]");
  EXPECT_EQ(server_connections(), "1");
}

TEST_F(FcgiPoolPostgreSQL, AnIdleConnectionIsClosed) {
  start(2, "1");
  EXPECT_EQ(hit_many(0, 10, 2), 0);
  EXPECT_NE(server_connections(), "0");
  std::string left = "?";
  for (int i = 0; i < 60 && left != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = server_connections();
  }
  EXPECT_EQ(left, "0");
}

// The hash that files connections is SipHash-2-4: the reference vectors
// (key 00..0f, messages 00, 00 01, ... of 0 to 15 bytes; first, eighth and
// last of the published table).
TEST(FcgiPool, SipHashMatchesTheReferenceVectors) {
  uint8_t key[16], message[16];
  for (int i = 0; i < 16; ++i) key[i] = message[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(db_siphash(key, message, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(db_siphash(key, message, 7), 0xab0200f58b01d137ULL);
  EXPECT_EQ(db_siphash(key, message, 8), 0x93f5f5799a932462ULL);
  EXPECT_EQ(db_siphash(key, message, 15), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace quib
