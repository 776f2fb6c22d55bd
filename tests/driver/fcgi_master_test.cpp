// The FastCGI master process of the real binary (`quib --fastcgi`): workers
// that die are replaced, a worker is recycled after --max-requests, SIGHUP
// replaces the workers while the server keeps answering, SIGTERM lets the
// request in flight finish before the server stops, and a stop removes the
// server's own socket file only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/driver/fcgi_client.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

class FcgiMaster : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& extra) {
    dir_ = fs::temp_directory_path() / ("quib-fcgi-master-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "main.qib") << "{input name}Hello, {name}!";
    // A page that takes a while: the stop must wait for all of it.
    std::ofstream(dir_ / "slow.qib") << "{var int i = 0}{while i < 300000}{set i = i + 1}{end}done {i}";
    port_ = fcgi_test_free_port();
    std::string address = "127.0.0.1:" + std::to_string(port_);
    master_ = fork();
    if (master_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(2);
      std::vector<std::string> args = {QUIB_BINARY_DIR "/quib", "--fastcgi", address};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!fcgi_test_wait_listening(port_)) FAIL() << "the server did not listen";
  }
  void TearDown() override {
    if (master_ > 0) {
      kill(master_, SIGKILL);  // the workers go with their master
      waitpid(master_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  std::set<pid_t> workers() const {
    std::ifstream in("/proc/" + std::to_string(master_) + "/task/" + std::to_string(master_) + "/children");
    std::set<pid_t> pids;
    for (pid_t p; in >> p;) pids.insert(p);
    return pids;
  }
  std::string page(const std::string& query) {
    int fd = fcgi_test_connect(port_);
    if (fd < 0) return "<no connection>";
    fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", query}}, ""));
    FcgiReply r = fcgi_test_reply(fd, 1, 10000);
    close(fd);
    return r.ended == FCGI_REQUEST_COMPLETE ? r.out : "<no reply>";
  }
  // Waits until the master has `n` workers other than those in `old`.
  bool wait_for_new_workers(const std::set<pid_t>& old, size_t n) {
    for (int i = 0; i < 500; ++i) {
      size_t fresh = 0;
      for (pid_t p : workers()) fresh += old.count(p) == 0;
      if (fresh >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
  int port_ = 0;
  pid_t master_ = -1;
};

TEST_F(FcgiMaster, AWorkerThatDiesIsReplaced) {
  start({"--workers", "2"});
  ASSERT_EQ(page("main.qib&name=a"), "Hello, a!");
  std::set<pid_t> before = workers();
  ASSERT_EQ(before.size(), 2u);
  kill(*before.begin(), SIGKILL);
  EXPECT_TRUE(wait_for_new_workers({*before.begin()}, 2));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(page("main.qib&name=b"), "Hello, b!");
}

TEST_F(FcgiMaster, WorkersAreRecycledAfterMaxRequests) {
  start({"--workers", "1", "--max-requests", "2"});
  std::set<pid_t> first = workers();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(page("main.qib&name=c"), "Hello, c!");
  EXPECT_TRUE(wait_for_new_workers(first, 1));
}

TEST_F(FcgiMaster, HangupReplacesTheWorkersAndServingGoesOn) {
  start({"--workers", "2"});
  std::set<pid_t> first = workers();
  kill(master_, SIGHUP);
  EXPECT_TRUE(wait_for_new_workers(first, 2));
  EXPECT_EQ(page("main.qib&name=d"), "Hello, d!");
}

// The script files a worker keeps are no request's memory (the real binary
// counts its C++ allocations against the limit): a page of 1,030,200 bytes,
// kept after the first request, runs under a 1 MiB memory limit every time,
// as it does in CGI mode.
TEST_F(FcgiMaster, KeptScriptsDoNotCountAgainstTheMemoryLimit) {
  std::string big;
  for (int i = 0; i < 10200; ++i) big += "line " + std::to_string(10000 + i) + std::string(90, 'x') + "\n";
  fs::path dir = fs::temp_directory_path() / ("quib-fcgi-master-" + std::to_string(getpid()));  // start()'s
  fs::create_directories(dir);
  std::ofstream(dir / "big.qib") << big;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // its times settle: it will be kept
  start({"--workers", "1"});
  for (int i = 0; i < 3; ++i) {
    int fd = fcgi_test_connect(port_);
    ASSERT_GE(fd, 0);
    fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", "big.qib"}, {"QUIB_MEMORY_LIMIT", "1"}}, ""));
    FcgiReply r = fcgi_test_reply(fd, 1, 10000);
    close(fd);
    EXPECT_EQ(r.app_status, 0u);
    EXPECT_EQ(r.out.size(), big.size() - 1);
    EXPECT_TRUE(r.out == big.substr(0, big.size() - 1));  // not printed: a megabyte
  }
}

TEST_F(FcgiMaster, TerminateFinishesTheRequestInFlight) {
  start({"--workers", "1"});
  int fd = fcgi_test_connect(port_);
  ASSERT_GE(fd, 0);
  fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", "slow.qib"}}, ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the run has started
  kill(master_, SIGTERM);
  FcgiReply r = fcgi_test_reply(fd, 1, 20000);
  close(fd);
  EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
  EXPECT_EQ(r.out, "done 300000");
  int status = -1;
  EXPECT_EQ(waitpid(master_, &status, 0), master_);
  master_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The two ways a server hands quib its socket: as standard input (the
// FastCGI convention) and as descriptor 3 with LISTEN_FDS (socket
// activation). Neither takes an address.
TEST(FcgiInherited, ListeningSocketsHandedOverAreServed) {
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "standard input" : "LISTEN_FDS");
    fs::path dir = fs::temp_directory_path() / ("quib-fcgi-inherit-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "main.qib") << "{input name}Hi {name}";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ASSERT_EQ(listen(fd, 8), 0);
    int port = ntohs(addr.sin_port);
    pid_t server = fork();
    if (server == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (how == 0) {
        dup2(fd, 0);
      } else {
        dup2(fd, 3);
        setenv("LISTEN_FDS", "1", 1);
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      }
      if (how == 0) {
        execl(QUIB_BINARY_DIR "/quib", "quib", static_cast<char*>(nullptr));
      } else {
        execl(QUIB_BINARY_DIR "/quib", "quib", "--fastcgi", "--workers", "1", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(fd);
    int client = fcgi_test_connect(port);
    ASSERT_GE(client, 0);
    fcgi_test_send(client, fcgi_test_request(1, false, {{"QUERY_STRING", "main.qib&name=there"}}, ""));
    EXPECT_EQ(fcgi_test_reply(client, 1).out, "Hi there");
    close(client);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(dir);
  }
}

// A server stopping removes its socket file, but not one a server started
// later at the same path has put there: that one goes on serving.
TEST(FcgiUnixSocket, AStopRemovesOnlyTheServersOwnSocketFile) {
  fs::path dir = fs::temp_directory_path() / ("quib-fcgi-unix-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "main.qib") << "{input name}Hi {name}";
  std::string path = (dir / "fcgi.sock").string();
  auto start = [&]() {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      execl(QUIB_BINARY_DIR "/quib", "quib", "--fastcgi", path.c_str(), "--workers", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  auto socket_inode = [&]() -> ino_t {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
  };
  auto wait_for_socket_other_than = [&](ino_t old) {
    for (int i = 0; i < 500 && (socket_inode() == 0 || socket_inode() == old); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return socket_inode();
  };
  auto page = [&]() -> std::string {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return "<no connection>";
    }
    fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", "main.qib&name=there"}}, ""));
    std::string out = fcgi_test_reply(fd, 1).out;
    close(fd);
    return out;
  };
  pid_t first = start();
  ino_t first_socket = wait_for_socket_other_than(0);
  ASSERT_NE(first_socket, 0u);
  pid_t second = start();  // replaces the first one's socket file
  ino_t second_socket = wait_for_socket_other_than(first_socket);
  ASSERT_NE(second_socket, 0u);
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
  EXPECT_EQ(socket_inode(), second_socket);
  EXPECT_EQ(page(), "Hi there");
  kill(second, SIGTERM);
  waitpid(second, nullptr, 0);
  EXPECT_EQ(socket_inode(), 0u);
  EXPECT_FALSE(fs::exists(path));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quib
