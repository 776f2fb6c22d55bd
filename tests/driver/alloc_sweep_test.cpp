// Allocation failures in whole requests, through the allocator seam
// (tests/fault_plan.h), so these run under the sanitizers too: the CGI
// entry (request decoding, a multipart body with a file, the choice and
// opening of the script, the debug log) and a whole FastCGI request (its
// records, parameters as the environment, the body, the page as STDOUT
// records)
// around scripts that use the escaping built-ins, context auto-escaping and
// decimals. Each allocation of a request fails in turn (strided), once and
// from there on; the request either gives the page and log of a request
// without the failure, or ends with EXIT_RESOURCE_LIMIT: never a crash, a
// hang, a different page, or another status (a script "not found" because
// its buffer could not be had would be a lie), and no upload's temporary
// file left behind. Built twice: as a driver test, where the C++ runtime is
// a shared library outside the seam, and with the runtime linked in as the
// program links it (QUIB_RUNTIME_THROUGH_SEAM), where its allocations fail
// as std::bad_alloc, caught as the program's entry catches it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include "base/run.h"
#include "driver/fcgi_internal.h"
#include "driver/request.h"
#include "text/source.h"
#include "tests/driver/fcgi_client.h"
#include "tests/fault_plan.h"
#include "tests/stream_text.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string page;
  std::string log;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const BOUNDARY = "sweepBoundary7";

std::string multipart_body() {
  std::string b = std::string("--") + BOUNDARY +
                  "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n<Tom & \"Jo\">\r\n--" + BOUNDARY +
                  "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"notes.txt\"\r\n"
                  "Content-Type: text/plain\r\n\r\nline one\nline two\n\r\n--" +
                  BOUNDARY + "--\r\n";
  return b;
}

// Escaping built-ins, context auto-escaping and decimals over what the
// request sent.
const char* const SCRIPT =
    "{input title, doc, doc_type, doc_size, a, n}"
    "{html(title)}|{url(title)}|{json(title)}|{doc}|{doc_type}|{doc_size}|{a[0]}{a[1]}|{n}\n"
    "{var d = decimal(\"12.345\", 3)}{d * 3 + 1} {digits(0.1)} {format(decimal(\"1234.5\"), \"$$,$$9.99\")}\n"
    "{autoescape context}<a href=\"/find?q={title}\" title=\"{title}\">{title}</a>"
    "<script>var t = {title};</script>\n";

// The CGI variables of the requests; each test sets them and removes them.
struct EnvVar {
  std::string name;
  std::string value;
};

class RequestSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quib-sweep-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "tmp");
    std::ofstream(dir_ / "main.qib") << SCRIPT;
    saved_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    for (const EnvVar& v : env_) unsetenv(v.name.c_str());
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  void set_env(std::vector<EnvVar> vars) {
    env_ = std::move(vars);
    for (const EnvVar& v : env_) setenv(v.name.c_str(), v.value.c_str(), 1);
  }
  std::string log() {
    std::string text = read_file(dir_ / "qib.out");
    fs::remove(dir_ / "qib.out");
    return text;
  }
  // No temporary upload file outlives its request.
  bool uploads_removed() const { return fs::is_empty(dir_ / "tmp"); }

  // Runs `request` without failures (its page must show `shows`), then with
  // allocation N (strided to about a hundred points) failing once and from
  // there on; checks each outcome. `request(at, from_on)` arms the plan
  // (Failing) only around the request itself, so that the test's own
  // allocations never fail, and leaves the number of calls in calls_.
  template <typename Request>
  void sweep(const char* shows, Request request) {
    Outcome normal = request(UINT64_MAX, false);
    uint64_t calls = calls_;
    ASSERT_EQ(normal.status, 0) << normal.log;
    ASSERT_NE(normal.page.find(shows), std::string::npos) << normal.page;
    ASSERT_GT(calls, 0u);
    uint64_t stride = calls / 100 + 1;
    int stopped = 0;
    for (uint64_t n = 0; n < calls; n += stride) {
      for (bool from_on : {false, true}) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls) +
                     (from_on ? " and on" : " only") + " fails");
        Outcome o = request(n, from_on);
        EXPECT_TRUE(uploads_removed());
        if (o.status == 0) {
          EXPECT_EQ(o.page, normal.page);
          EXPECT_EQ(o.log, normal.log);
        } else {
          EXPECT_EQ(o.status, EXIT_RESOURCE_LIMIT) << o.log;
          ++stopped;
        }
      }
    }
    EXPECT_GT(stopped, 0) << "no failure reached the request";
  }

  fs::path dir_;
  fs::path saved_;
  std::vector<EnvVar> env_;
  uint64_t calls_ = 0;
};

// The CGI entry: a multipart POST with a file, and names in the query text.
TEST_F(RequestSweep, CgiRequestGivesItsPageOrStops) {
  std::string body = multipart_body();
  set_env({{"QUERY_STRING", "main.qib&a=1&a=2&n=%3Cn%3E"},
           {"REQUEST_METHOD", "POST"},
           {"CONTENT_TYPE", std::string("multipart/form-data; boundary=") + BOUNDARY},
           {"CONTENT_LENGTH", std::to_string(body.size())},
           {"GATEWAY_INTERFACE", "CGI/1.1"},
           {"QUIB_UPLOAD_TMP", (dir_ / "tmp").string()},
           {"quibdebug", "1"}});
  sweep("&lt;Tom &amp; &quot;Jo&quot;&gt;|%3CTom%20%26%20%22Jo%22%3E|\"\\u003cTom \\u0026 \\\"Jo\\\"\\u003e\"|"
        "notes.txt|text/plain|18|12|<n>\n38.035 0.1 $1,234.50\n<a href=\"/find?q=%3CTom", [&](uint64_t at,
                                                                                      bool from_on) {
    Outcome o;
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    if (!in || !out) return o;
    fwrite(body.data(), 1, body.size(), in);
    rewind(in);
    char program[] = "quib";
    char* argv[] = {program, nullptr};
    try {
      Failing failing(at, from_on);
      o.status = req_main(1, argv, in, out);
      calls_ = mem_state.calls;
    } catch (const std::bad_alloc&) {  // as the program's entry does
      run_say_out_of_memory();
      run_log_close();
      o.status = EXIT_RESOURCE_LIMIT;
    }
    o.page = stream_text(out);
    o.log = log();
    fclose(in);
    fclose(out);
    return o;
  });
}

// Counts every allocating call of a whole FastCGI request itself (req_main
// numbers its own from 0 again, which would leave its first calls behind
// those of the connection), and fails call `at` (and every later one).
struct WholePlan {
  uint64_t seen = 0;
  uint64_t at = UINT64_MAX;
  bool from_on = false;
};
WholePlan whole_plan;

bool fail_in_whole_request(uint64_t, size_t) {
  uint64_t call = whole_plan.seen++;
  return call == whole_plan.at || (whole_plan.from_on && call > whole_plan.at);
}

// A whole FastCGI request on a connection: its records read and gathered,
// the parameters as the environment on top of the worker's, the body as
// standard input, the script through the worker's reader, the page out as
// records. A request whose memory ran out is still answered: END_REQUEST
// with EXIT_RESOURCE_LIMIT (the outcome's status is END_REQUEST's), and
// standard error says why. Built with the C++ runtime in the seam too,
// where the connection's and the set-up's own buffers fail as
// std::bad_alloc.
TEST_F(RequestSweep, FastCgiRequestGivesItsPageOrStops) {
  set_env({{"QUIB_UPLOAD_TMP", (dir_ / "tmp").string()}, {"quibdebug", "1"}});
  ASSERT_TRUE(fcgi_capture_base_environment());
  std::string body = "a=1&a=2&title=%3Cb%3E+%26+%22q%22&n=7";
  std::vector<FcgiPair> params = {{"GATEWAY_INTERFACE", "CGI/1.1"},
                                  {"QUERY_STRING", "main.qib"},
                                  {"REQUEST_METHOD", "POST"},
                                  {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                  {"CONTENT_LENGTH", std::to_string(body.size())},
                                  {"HTTP_COOKIE", "s=1; t=2"}};
  for (const FcgiPair& p : params) env_.push_back({p.name, ""});  // removed after the test
  const std::string request = fcgi_test_request(1, false, params, body);
  src_file_reader = fcgi_read_script;
  sweep("|12|7\n38.035 0.1 $1,234.50\n<a href=\"/find?q=%3Cb%3E%20%26%20%22q%22\" title=\"&lt;b&gt;",
        [&](uint64_t at, bool from_on) {
    Outcome o;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return o;
    fcgi_test_send(fds[1], request);
    long served = 0;
    whole_plan = WholePlan{0, at, from_on};
    mem_reset(0);
    mem_state.fail = fail_in_whole_request;
    (void)fcgi_serve_connection(fds[0], FcgiOptions{}, &served);
    mem_state.fail = nullptr;
    mem_reset(0);
    calls_ = whole_plan.seen;
    close(fds[0]);
    FcgiReply reply = fcgi_test_reply(fds[1], 1);
    close(fds[1]);
    o.page = reply.out;
    o.log = log();
    EXPECT_EQ(reply.ended, FCGI_REQUEST_COMPLETE) << "no END_REQUEST";
    o.status = reply.ended == FCGI_REQUEST_COMPLETE ? static_cast<int>(reply.app_status) : -1;
    if (o.status == EXIT_RESOURCE_LIMIT) {
      EXPECT_NE(reply.err.find("memory"), std::string::npos) << reply.err;
    }
    return o;
  });
  src_file_reader = nullptr;
}

}  // namespace
}  // namespace quib
