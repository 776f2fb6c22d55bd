// The date and time globals hold the local time of the run's start, however
// late a script first reads them: two runs made a second or more apart read
// their own starts, a run read after the clock moved on still reads its
// start, and a FastCGI worker gives each request its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "driver/fcgi.h"
#include "driver/run.h"
#include "tests/driver/fcgi_client.h"
#include "tests/stream_text.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

// The page the globals of a run started at `start` give in the script below.
std::string expected_at(time_t start) {
  struct tm local {};
  localtime_r(&start, &local);
  char text[128];
  strftime(text, sizeof text, "%H:%M:%S|%m/%d/%Y|%m/%d/%Y %H:%M:%S|%m/%d/%Y %H:%M:%S", &local);
  return text;
}
constexpr const char* LATE_READS =
    "{var int i = 0}{while i < 200}{set i = i + 1}{end}{proc show()}{clock}{end}"
    "{call show()}|{calender}|{root.now}|{now}";

// The second of the clock the engine reads (base/clock.h). time() may lag
// it by a tick, so a second read with time() can be one the globals were
// not made in.
time_t precise_second() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

// A start on which the second stays still while the globals are made.
SymbolTable* globals_at_a_known_second(time_t* start) {
  for (;;) {
    time_t before = precise_second();
    SymbolTable* globals = run_make_globals();
    if (precise_second() == before) {
      *start = before;
      return globals;
    }
    sym_destroy_variables(&globals);
  }
}

void wait_past(time_t second) {
  while (precise_second() <= second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string run_with(SymbolTable* globals, const std::string& script) {
  FILE* page = tmpfile();
  FILE* text = fmemopen(const_cast<char*>(script.data()), script.size(), "r");
  SourceBuffer* src = src_create(text, SCRIPT_LINE_SIZE);
  EXPECT_NE(src, nullptr);
  RunLimits limits = run_limits_from_env();
  int status = src ? run_script(page, nullptr, nullptr, src, globals, nullptr, limits) : -1;
  EXPECT_EQ(status, 0);
  if (src) src_close(src);
  std::string out = stream_text(page);
  fclose(page);
  return out;
}

class ClockGlobals : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "America/New_York", 1);  // a zone read from its file, away from UTC
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ClockGlobals, ARunReadsItsStartHoweverLateItLooks) {
  time_t first_start = 0;
  SymbolTable* first = globals_at_a_known_second(&first_start);
  wait_past(first_start);
  time_t second_start = 0;
  SymbolTable* second = globals_at_a_known_second(&second_start);
  ASSERT_GT(second_start, first_start);
  wait_past(second_start);
  // Both made before either is read, the later one read first.
  EXPECT_EQ(run_with(second, LATE_READS), expected_at(second_start));
  EXPECT_EQ(run_with(first, LATE_READS), expected_at(first_start));
}

TEST_F(ClockGlobals, ADeclarationOrAssignmentBeforeTheFirstReadWins) {
  time_t start = 0;
  SymbolTable* globals = globals_at_a_known_second(&start);
  std::string expected = expected_at(start);
  std::string clock = expected.substr(0, expected.find('|'));
  EXPECT_EQ(run_with(globals, "{var now = \"mine\"}{set clock = clock}{now}|{clock}|{root.now}"),
            "mine|" + clock + "|mine");
}

TEST_F(ClockGlobals, EachFastCgiRequestReadsItsOwnStart) {
  fs::path dir = fs::temp_directory_path() / ("quib-clock-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "late.qib") << LATE_READS;
  int port = 0;
  int listen_fd = fcgi_test_listen(&port);
  ASSERT_GE(listen_fd, 0);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    unsetenv("quibdebug");
    FcgiOptions options;
    options.read_timeout_seconds = 5;
    _exit(fcgi_serve_listener(listen_fd, options));
  }
  int fd = fcgi_test_connect(port);
  time_t previous = 0;
  for (uint16_t id = 1; id <= 2; ++id) {
    SCOPED_TRACE(id);
    wait_past(previous);
    time_t sent = precise_second();
    fcgi_test_send(fd, fcgi_test_request(id, true, {{"QUERY_STRING", "late.qib"}}, ""));
    FcgiReply reply = fcgi_test_reply(fd, id);
    time_t received = precise_second();
    bool matched = false;
    for (time_t t = sent; t <= received; ++t) matched = matched || reply.out == expected_at(t);
    EXPECT_TRUE(matched) << reply.out << " not between " << expected_at(sent) << " and " << expected_at(received);
    previous = received;
  }
  close(fd);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(listen_fd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quib
