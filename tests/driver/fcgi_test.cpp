// The FastCGI server: the record layer's decoders on good and hostile bytes,
// and whole connections to a worker loop serving a real script in a
// temporary directory (a page, keep-alive, isolation between requests,
// management records, aborts, and malformed streams that must close the
// connection without a crash or a stuck worker).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/fcgi.h"
#include "driver/fcgi_record.h"
#include "tests/driver/fcgi_client.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

TEST(FcgiRecord, PairsRoundTripAndRefuseOverruns) {
  std::string encoded;
  fcgi_append_pair(&encoded, "QUERY_STRING", "a=1");
  fcgi_append_pair(&encoded, std::string(200, 'n'), std::string(70000, 'v'));  // four-byte lengths
  fcgi_append_pair(&encoded, "EMPTY", "");
  std::vector<FcgiPair> pairs;
  ASSERT_TRUE(fcgi_decode_pairs(encoded, &pairs));
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "QUERY_STRING");
  EXPECT_EQ(pairs[0].value, "a=1");
  EXPECT_EQ(pairs[1].name.size(), 200u);
  EXPECT_EQ(pairs[1].value.size(), 70000u);
  EXPECT_EQ(pairs[2].value, "");

  const struct {
    std::string bytes;
    const char* why;
  } bad[] = {
      {std::string("\x05\x01" "ab", 4), "name runs past the end"},
      {std::string("\x80\x00\x00", 3), "a four-byte length cut short"},
      {std::string("\xff\xff\xff\xff\x00", 5), "a length of two gigabytes"},
      {std::string("\x01", 1), "the value length is missing"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.why);
    std::vector<FcgiPair> out;
    EXPECT_FALSE(fcgi_decode_pairs(row.bytes, &out));
  }
}

TEST(FcgiRecord, StreamsArePaddedAndSplit) {
  std::string out;
  fcgi_append_stream(&out, FCGI_STDOUT, 7, std::string(70000, 'x'));
  // Two records: 65528 bytes (no padding) and 4472 bytes (no padding either).
  FcgiHeader first = fcgi_decode_header(reinterpret_cast<const uint8_t*>(out.data()));
  EXPECT_EQ(first.version, FCGI_VERSION_1);
  EXPECT_EQ(first.request_id, 7);
  EXPECT_EQ(first.content_length, 65528);
  EXPECT_EQ(first.padding_length, 0);
  FcgiHeader second = fcgi_decode_header(reinterpret_cast<const uint8_t*>(out.data()) + 8 + 65528);
  EXPECT_EQ(second.content_length, 70000 - 65528);
  EXPECT_EQ(out.size(), 8 + 65528 + 8 + (70000 - 65528) + second.padding_length);
  std::string small;
  fcgi_append_record(&small, FCGI_STDOUT, 1, "abc");
  EXPECT_EQ(small.size(), 16u);  // header, 3 bytes, 5 of padding
}

// A worker loop in a child process, in its own directory with its scripts,
// listening on a loopback port.
class FcgiServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quib-fcgi-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    write("main.qib", "{input name}Hello, {name}!");
    write("define.qib", "{var int leaked = 5}{proc p()}x{end}{output \"copy.html\"}to the file");
    write("probe.qib", "{if isunk(leaked)}clean{end}{env LEAK}[{LEAK}]");
    write("env.qib", "{env WORKER_OWN}{env WORKER_KEPT}{env TWICE}{env FRESH}{env BAD}{env NUL}"
                     "[{WORKER_OWN}|{WORKER_KEPT}|{TWICE}|{FRESH}|{BAD}|{NUL}]");
    // Runs until the time limit (30 s) unless stopped; marks its end in a file.
    write("spin.qib", "started{var int i = 0}{while i < 2000000000}{set i = i + 1}{end}{output \"finished.txt\"}x");
    listen_fd_ = open_listener();
    ASSERT_GE(listen_fd_, 0);
    child_ = fork();
    if (child_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(2);
      unsetenv("quibdebug");
      setenv("WORKER_OWN", "worker", 1);
      setenv("WORKER_KEPT", "kept", 1);
      FcgiOptions options;
      options.read_timeout_seconds = 2;
      options.max_params = 4096;
      _exit(fcgi_serve_listener(listen_fd_, options));
    }
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(listen_fd_);
    fs::remove_all(dir_);
  }
  void write(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  virtual int open_listener() { return fcgi_test_listen(&port_); }
  virtual int connect_client() { return fcgi_test_connect(port_); }
  fs::path dir_;
  int listen_fd_ = -1;
  int port_ = 0;
  pid_t child_ = -1;
};

TEST_F(FcgiServer, ServesAPageAsCgiWouldAndKeepsTheConnection) {
  int fd = connect_client();
  fcgi_test_send(fd, fcgi_test_request(1, true, {{"QUERY_STRING", "main.qib&name=Pi"}}, ""));
  FcgiReply a = fcgi_test_reply(fd, 1);
  EXPECT_EQ(a.ended, FCGI_REQUEST_COMPLETE);
  EXPECT_EQ(a.out, "Hello, Pi!");
  // The same connection: a POST body this time.
  fcgi_test_send(fd, fcgi_test_request(2, true,
                       {{"QUERY_STRING", "main.qib"}, {"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "7"}},
                       "name=Io"));
  FcgiReply b = fcgi_test_reply(fd, 2);
  EXPECT_EQ(b.out, "Hello, Io!");
  // Bodies on both sides of what stays in memory (64 KiB) and far past it,
  // in several STDIN records: the page sees every byte.
  uint16_t id = 3;
  for (size_t size : {65536u, 65537u, 300000u}) {
    SCOPED_TRACE(size);
    std::string value(size - 5, 'v');
    value.back() = 'z';
    fcgi_test_send(fd, fcgi_test_request(id, true,
                                         {{"QUERY_STRING", "main.qib"},
                                          {"REQUEST_METHOD", "POST"},
                                          {"CONTENT_LENGTH", std::to_string(size)}},
                                         "name=" + value));
    EXPECT_EQ(fcgi_test_reply(fd, id).out, "Hello, " + value + "!");
    ++id;
  }
  close(fd);
}

// A web server that keeps its connections (fastcgi_keep_conn) holds several
// idle ones to one worker: a request on any of them is served at once, and
// each stays open for its next request, whichever came last.
TEST_F(FcgiServer, OneWorkerServesEveryKeptConnectionInTurn) {
  int a = connect_client();
  int b = connect_client();
  int c = connect_client();
  uint16_t id = 1;
  for (int fd : {a, b, c, a, c, b, a}) {
    SCOPED_TRACE(id);
    std::string name = "k" + std::to_string(id);
    auto started = std::chrono::steady_clock::now();
    fcgi_test_send(fd, fcgi_test_request(id, true, {{"QUERY_STRING", "main.qib&name=" + name}}, ""));
    FcgiReply r = fcgi_test_reply(fd, id);
    EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
    EXPECT_EQ(r.out, "Hello, " + name + "!");
    // Well within the read timeout (2 s) a worker stuck on another
    // connection would wait out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    ++id;
  }
  close(b);  // a closed kept connection is let go; the others go on
  fcgi_test_send(c, fcgi_test_request(id, false, {{"QUERY_STRING", "main.qib&name=last"}}, ""));
  EXPECT_EQ(fcgi_test_reply(c, id).out, "Hello, last!");
  close(a);
  close(c);
}

TEST_F(FcgiServer, NothingOfOneRequestReachesTheNext) {
  int fd = connect_client();
  fcgi_test_send(fd, fcgi_test_request(1, true, {{"QUERY_STRING", "define.qib"}, {"LEAK", "one"}}, ""));
  FcgiReply a = fcgi_test_reply(fd, 1);
  EXPECT_EQ(a.out, "");  // the page went to copy.html
  fcgi_test_send(fd, fcgi_test_request(2, true, {{"QUERY_STRING", "probe.qib"}}, ""));
  FcgiReply b = fcgi_test_reply(fd, 2);
  EXPECT_EQ(b.out, "clean[]");  // no variable, no parameter of request A
  // A handler-mode page runs in its own directory; the next request starts
  // in the worker's again, where main.qib is.
  fs::create_directories(dir_ / "sub");
  write("sub/here.qib", "in sub");
  std::string here = (dir_ / "sub" / "here.qib").string();
  fcgi_test_send(fd, fcgi_test_request(3, true, {{"SCRIPT_FILENAME", here}, {"DOCUMENT_ROOT", dir_.string()}, {"REQUEST_METHOD", "GET"}},
                                       ""));
  EXPECT_EQ(fcgi_test_reply(fd, 3).out, "in sub");
  fcgi_test_send(fd, fcgi_test_request(4, true, {{"QUERY_STRING", "main.qib&name=back"}}, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 4).out, "Hello, back!");
  close(fd);
}

// A request's parameters go on top of the worker's own environment: one of
// the same name takes its place, a later one of a name wins, names with '='
// and values with a NUL are left out, and the next request starts from the
// worker's own again, also after a request with many more parameters.
TEST_F(FcgiServer, ParametersOverTheWorkersEnvironment) {
  int fd = connect_client();
  std::vector<FcgiPair> params = {{"QUERY_STRING", "env.qib"}, {"WORKER_OWN", "request"},
                                  {"TWICE", "first"},          {"FRESH", "new"},
                                  {"BAD=NAME", "x"},            {"NUL", std::string("a\0b", 3)},
                                  {"TWICE", "second"}};
  fcgi_test_send(fd, fcgi_test_request(1, true, params, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 1).out, "[request|kept|second|new||]");
  std::vector<FcgiPair> many = params;
  for (int i = 0; i < 300; ++i) many.push_back({"EXTRA_" + std::to_string(i), "e"});
  many.push_back({"WORKER_KEPT", "last"});
  fcgi_test_send(fd, fcgi_test_request(2, true, many, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 2).out, "[request|last|second|new||]");
  fcgi_test_send(fd, fcgi_test_request(3, true, {{"QUERY_STRING", "env.qib"}}, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 3).out, "[worker|kept||||]");
  close(fd);
}

TEST_F(FcgiServer, ManagementRecordsAndAborts) {
  int fd = connect_client();
  std::string ask, names;
  fcgi_append_pair(&names, "FCGI_MPXS_CONNS", "");
  fcgi_append_record(&ask, FCGI_GET_VALUES, 0, names);
  fcgi_append_record(&ask, 42, 0, "");  // a management type nobody knows
  fcgi_test_send(fd, ask);
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  ASSERT_GT(n, 16);
  EXPECT_EQ(static_cast<uint8_t>(buffer[1]), FCGI_GET_VALUES_RESULT);

  std::string begin(8, '\0');
  begin[1] = static_cast<char>(FCGI_RESPONDER);
  begin[2] = static_cast<char>(FCGI_KEEP_CONN);
  std::string aborted;
  fcgi_append_record(&aborted, FCGI_BEGIN_REQUEST, 5, begin);
  fcgi_append_record(&aborted, FCGI_ABORT_REQUEST, 5, "");
  fcgi_test_send(fd, aborted);
  FcgiReply r = fcgi_test_reply(fd, 5);
  EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
  EXPECT_EQ(r.out, "");
  close(fd);
}

// A web server that gives up on a request (its client left) closes the
// connection or sends ABORT_REQUEST: the run stops at once, sends nothing
// more of its page, and the one worker is free for the next request.
TEST_F(FcgiServer, AClientThatGoesAwayStopsItsRequest) {
  for (bool abort_record : {false, true}) {
    SCOPED_TRACE(abort_record ? "ABORT_REQUEST on a kept connection" : "the connection closed");
    int fd = connect_client();
    fcgi_test_send(fd, fcgi_test_request(1, true, {{"QUERY_STRING", "spin.qib"}}, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is running
    if (abort_record) {
      std::string abort;
      fcgi_append_record(&abort, FCGI_ABORT_REQUEST, 1, "");
      fcgi_test_send(fd, abort);
      FcgiReply r = fcgi_test_reply(fd, 1, 3000);
      EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
      EXPECT_EQ(r.out, "");  // the page so far is dropped, not sent
      // The connection goes on with the next request.
      fcgi_test_send(fd, fcgi_test_request(2, true, {{"QUERY_STRING", "main.qib&name=next"}}, ""));
      EXPECT_EQ(fcgi_test_reply(fd, 2, 3000).out, "Hello, next!");
      close(fd);
    } else {
      close(fd);
      int again = connect_client();
      fcgi_test_send(again, fcgi_test_request(2, false, {{"QUERY_STRING", "main.qib&name=next"}}, ""));
      EXPECT_EQ(fcgi_test_reply(again, 2, 3000).out, "Hello, next!");
      close(again);
    }
    EXPECT_FALSE(fs::exists(dir_ / "finished.txt"));
  }
}

// A web server writes a request's records at once, and the worker reads
// them at once, with whatever followed them: the request's own
// ABORT_REQUEST stops its run as one that came later does, and a record of
// something else waits until the request has ended.
TEST_F(FcgiServer, RecordsThatArriveWithTheRequest) {
  int fd = connect_client();
  std::string with_abort = fcgi_test_request(1, true, {{"QUERY_STRING", "spin.qib"}}, "");
  fcgi_append_record(&with_abort, FCGI_ABORT_REQUEST, 1, "");
  fcgi_test_send(fd, with_abort);
  FcgiReply r = fcgi_test_reply(fd, 1, 3000);
  EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "finished.txt"));

  std::string with_values = fcgi_test_request(2, true, {{"QUERY_STRING", "main.qib&name=first"}}, "");
  std::string names;
  fcgi_append_pair(&names, "FCGI_MPXS_CONNS", "");
  fcgi_append_record(&with_values, FCGI_GET_VALUES, 0, names);
  fcgi_test_send(fd, with_values);
  EXPECT_EQ(fcgi_test_reply(fd, 2, 3000).out, "Hello, first!");
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  ASSERT_GT(n, 16);
  EXPECT_EQ(static_cast<uint8_t>(buffer[1]), FCGI_GET_VALUES_RESULT) << "answered after the request";
  close(fd);
}

// A worker keeps the script files it read and reads one again as soon as it
// changed: rewritten in place with the same size (at once, within one tick
// of the file clock, or after its times settled and it was kept), replaced
// by another file, or removed.
TEST_F(FcgiServer, AChangedScriptIsReadAgain) {
  auto page = [&](const char* script) {
    int fd = connect_client();
    fcgi_test_send(fd, fcgi_test_request(1, false, {{"QUERY_STRING", script}}, ""));
    FcgiReply r = fcgi_test_reply(fd, 1);
    close(fd);
    return r.app_status == 0 ? r.out : "status " + std::to_string(r.app_status);
  };
  write("page.qib", "one{include \"part.qib\"}");
  write("part.qib", "-a");
  EXPECT_EQ(page("page.qib"), "one-a");
  write("page.qib", "two{include \"part.qib\"}");
  EXPECT_EQ(page("page.qib"), "two-a");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // settled: kept from now on
  EXPECT_EQ(page("page.qib"), "two-a");
  EXPECT_EQ(page("page.qib"), "two-a");  // from the kept bytes
  write("page.qib", "six{include \"part.qib\"}");
  write("part.qib", "-b");
  EXPECT_EQ(page("page.qib"), "six-b");
  write("new.qib", "ten");
  fs::rename(dir_ / "new.qib", dir_ / "page.qib");
  EXPECT_EQ(page("page.qib"), "ten");
  fs::remove(dir_ / "page.qib");
  EXPECT_EQ(page("page.qib"), "status 101");
}

TEST_F(FcgiServer, MalformedStreamsCloseTheConnectionAndTheWorkerGoesOn) {
  std::string begin(8, '\0');
  begin[1] = static_cast<char>(FCGI_RESPONDER);
  std::string wrong_version = fcgi_test_request(1, false, {{"QUERY_STRING", "main.qib"}}, "");
  wrong_version[0] = 9;
  std::string too_many_params;
  fcgi_append_record(&too_many_params, FCGI_BEGIN_REQUEST, 1, begin);
  for (int i = 0; i < 3; ++i) fcgi_append_record(&too_many_params, FCGI_PARAMS, 1, std::string(3000, 'p'));
  std::string bad_pairs;
  fcgi_append_record(&bad_pairs, FCGI_BEGIN_REQUEST, 1, begin);
  fcgi_append_record(&bad_pairs, FCGI_PARAMS, 1, std::string("\x7f\x7f" "ab", 4));
  fcgi_append_record(&bad_pairs, FCGI_PARAMS, 1, "");
  fcgi_append_record(&bad_pairs, FCGI_STDIN, 1, "");
  std::string short_begin;
  fcgi_append_record(&short_begin, FCGI_BEGIN_REQUEST, 1, "xy");
  std::string stalled;  // a header announcing content that never comes
  fcgi_append_record(&stalled, FCGI_BEGIN_REQUEST, 1, begin);
  stalled += std::string("\x01\x04\x00\x01\x10\x00\x00\x00", 8);
  const struct {
    std::string bytes;
    const char* why;
  } rows[] = {
      {wrong_version, "a version other than 1"},
      {too_many_params, "parameters past the limit"},
      {bad_pairs, "a pair that runs past its stream"},
      {short_begin, "a BEGIN_REQUEST body cut short"},
      {stalled, "a stream that stops (read timeout)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    int fd = connect_client();
    fcgi_test_send(fd, row.bytes);
    FcgiReply r = fcgi_test_reply(fd, 1);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.ended, -1);
    close(fd);
  }
  // The worker still serves.
  int fd = connect_client();
  fcgi_test_send(fd, fcgi_test_request(3, false, {{"QUERY_STRING", "main.qib&name=ok"}}, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 3).out, "Hello, ok!");
  close(fd);
}

// The same worker on a Unix socket, whose accepted sockets do not keep the
// listening socket's read timeout: a connection gets it once a read would
// wait. A request sent whole, one whose records come in two parts, and one
// that stops part-way (dropped after the read timeout).
class FcgiUnixServer : public FcgiServer {
 protected:
  int open_listener() override {
    address_.sun_family = AF_UNIX;
    std::string path = (dir_ / "fcgi.sock").string();
    memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  int connect_client() override {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  sockaddr_un address_{};
};

TEST_F(FcgiUnixServer, TheReadTimeoutHoldsWhereSocketsDoNotKeepIt) {
  std::string request = fcgi_test_request(1, true, {{"QUERY_STRING", "main.qib&name=Un"}}, "");
  int fd = connect_client();
  ASSERT_GE(fd, 0);
  fcgi_test_send(fd, request);
  EXPECT_EQ(fcgi_test_reply(fd, 1).out, "Hello, Un!");
  // The next request on the same connection in two parts, the worker
  // waiting for the second: it blocks with the timeout set and goes on.
  std::string second = fcgi_test_request(2, true, {{"QUERY_STRING", "main.qib&name=Ix"}}, "");
  fcgi_test_send(fd, second.substr(0, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fcgi_test_send(fd, second.substr(20));
  EXPECT_EQ(fcgi_test_reply(fd, 2).out, "Hello, Ix!");
  close(fd);
  // A fresh connection whose request stops part-way: closed after the
  // read timeout (2 s), well before the reply's wait (5 s) ends.
  fd = connect_client();
  fcgi_test_send(fd, request.substr(0, request.size() - 12));
  auto started = std::chrono::steady_clock::now();
  FcgiReply stalled = fcgi_test_reply(fd, 1);
  EXPECT_TRUE(stalled.closed);
  EXPECT_EQ(stalled.ended, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
  close(fd);
  fd = connect_client();
  fcgi_test_send(fd, fcgi_test_request(3, false, {{"QUERY_STRING", "main.qib&name=ok"}}, ""));
  EXPECT_EQ(fcgi_test_reply(fd, 3).out, "Hello, ok!");
  close(fd);
}

}  // namespace
}  // namespace quib
