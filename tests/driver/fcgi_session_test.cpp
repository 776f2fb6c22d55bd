// Sessions in persistent mode: one worker process serves request after
// request, so nothing of one request's session may reach the next. A
// session started by one request resumes in a later one only through its
// cookie; a request without the cookie, or with another, gets nothing of it;
// a form token is checked against the session of its own request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/fcgi.h"
#include "tests/driver/fcgi_client.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

class FcgiSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quib-fcgi-session-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "sessions");
    std::ofstream(dir_ / "start.qib") << "{session_start}{input v}{if isunk(v)}{else}{session_set \"v\", v}{end}"
                                         "{header_end}[{session_is_new()}|{session_get(\"v\")}|{form_token()}]";
    std::ofstream(dir_ / "post.qib") << "{form_check}{header_end}passed";
    listen_fd_ = fcgi_test_listen(&port_);
    ASSERT_GE(listen_fd_, 0);
    child_ = fork();
    if (child_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(2);
      unsetenv("quibdebug");
      FcgiOptions options;
      options.read_timeout_seconds = 2;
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
  // One request on the connection `fd`; the store is in the request's parameters.
  std::string ask(int fd, uint16_t id, std::vector<FcgiPair> params, const std::string& body = "") {
    params.push_back({"QUIB_SESSION_DIR", (dir_ / "sessions").string()});
    if (!body.empty()) {
      params.push_back({"REQUEST_METHOD", "POST"});
      params.push_back({"CONTENT_LENGTH", std::to_string(body.size())});
    }
    fcgi_test_send(fd, fcgi_test_request(id, true, params, body));
    FcgiReply r = fcgi_test_reply(fd, id);
    EXPECT_EQ(r.ended, FCGI_REQUEST_COMPLETE);
    return r.out;
  }
  fs::path dir_;
  int listen_fd_ = -1;
  int port_ = 0;
  pid_t child_ = -1;
};

// "Set-Cookie: quib_session=ID; ..." at the page's start: ID, else "".
std::string id_of(const std::string& page) {
  const std::string start = "Set-Cookie: quib_session=";
  if (page.rfind(start, 0) != 0) return "";
  return page.substr(start.size(), page.find(';') - start.size());
}

TEST_F(FcgiSessions, EachRequestHasOnlyTheSessionItsCookieNames) {
  int fd = fcgi_test_connect(port_);
  ASSERT_GE(fd, 0);
  std::string first = ask(fd, 1, {{"QUERY_STRING", "start.qib&v=one"}});
  std::string id = id_of(first);
  ASSERT_EQ(id.size(), 43u) << first;
  std::string token = first.substr(first.find("[True|one|") + 10, 43);

  // The same worker, no cookie: a new session, nothing of the first.
  std::string stranger = ask(fd, 2, {{"QUERY_STRING", "start.qib"}});
  std::string other = id_of(stranger);
  ASSERT_EQ(other.size(), 43u) << stranger;
  EXPECT_NE(other, id);
  EXPECT_EQ(stranger.find("one"), std::string::npos) << stranger;
  EXPECT_EQ(stranger.find(token), std::string::npos) << "another session's token: " << stranger;

  // The first cookie again: resumed, no new cookie, its value and token.
  EXPECT_EQ(ask(fd, 3, {{"QUERY_STRING", "start.qib"}, {"HTTP_COOKIE", "quib_session=" + id}}),
            "\n[False|one|" + token + "]");

  // A form token is good only with its own session's cookie.
  const std::string refused = "Status: 403 Forbidden\nContent-Type: text/plain; charset=utf-8\n\nForbidden\n";
  EXPECT_EQ(ask(fd, 4, {{"QUERY_STRING", "post.qib"}, {"HTTP_COOKIE", "quib_session=" + id}}, "form_token=" + token),
            "\npassed");
  EXPECT_EQ(ask(fd, 5, {{"QUERY_STRING", "post.qib"}, {"HTTP_COOKIE", "quib_session=" + other}}, "form_token=" + token),
            refused);
  EXPECT_EQ(ask(fd, 6, {{"QUERY_STRING", "post.qib"}}, "form_token=" + token), refused)
      << "the worker kept no session of an earlier request";
  close(fd);
}

}  // namespace
}  // namespace quib
