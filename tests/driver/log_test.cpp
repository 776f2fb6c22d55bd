// The debug log's opening and the error lines for the server's log: the log
// is emptied only under its lock and stays locked until it is closed, a
// per-run log never reuses a file, a link is never followed; error lines on
// standard error carry the place and are escaped.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/run.h"
#include "base/settings.h"
#include "base/strings.h"
#include "text/source.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quib-log-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    path_ = dir_ / "qib.out";
    saved_ = debug_log;
    debug_log = nullptr;
  }
  void TearDown() override {
    run_log_close();
    debug_log = saved_;
    fs::remove_all(dir_);
  }
  // True when another open file description gets the lock at once.
  bool lock_is_free() {
    int fd = open(path_.c_str(), O_RDONLY);
    bool free_now = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free_now;
  }
  fs::path dir_, path_;
  FILE* saved_ = nullptr;
};

TEST_F(LogFile, EmptiedAndLockedUntilClosed) {
  std::ofstream(path_) << "the previous run's log\n";
  ASSERT_TRUE(run_log_open(path_.c_str(), false));
  run_log("banner\n");
  EXPECT_EQ(contents(path_), "banner\n") << "created afresh";
  EXPECT_FALSE(lock_is_free()) << "a concurrent run must wait";
  run_log_close();
  EXPECT_TRUE(lock_is_free());
  EXPECT_EQ(debug_log, nullptr);
}

TEST_F(LogFile, AWaitingRunEmptiesTheLogOnlyOnceItHoldsTheLock) {
  std::ofstream(path_) << "first run\n";
  int holder = open(path_.c_str(), O_WRONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!run_log_open(path_.c_str(), false)) _exit(1);
    run_log("second run\n");
    run_log_close();
    _exit(0);
  }
  // Whatever the child has reached, it holds no lock yet, so it cannot have
  // emptied the file.
  EXPECT_EQ(contents(path_), "first run\n");
  flock(holder, LOCK_UN);
  close(holder);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(contents(path_), "second run\n");
}

TEST_F(LogFile, OwnFileAndNoLinks) {
  std::ofstream(path_) << "x";
  EXPECT_FALSE(run_log_open(path_.c_str(), true)) << "a log of its own never reuses a file";
  EXPECT_EQ(errno, EEXIST);
  fs::path target = dir_ / "elsewhere";
  std::ofstream(target) << "keep";
  fs::path link = dir_ / "link.out";
  fs::create_symlink(target, link);
  EXPECT_FALSE(run_log_open(link.c_str(), false)) << "a link named like the log is not followed";
  EXPECT_EQ(contents(target), "keep");
  EXPECT_FALSE(run_log_open((dir_ / "no" / "dir").c_str(), false));
}

// What run_error_line writes to standard error with these settings.
std::string error_line(const RunSettings* settings, const char* file_name, const char* detail) {
  FILE* capture = tmpfile();
  fflush(stderr);
  int saved = dup(2);
  dup2(fileno(capture), 2);
  RunContext ctx{};
  ctx.settings = settings;
  SourceBuffer* src = src_create(tmpfile(), 16);
  src->file_name = text_dup(file_name);
  src->line_number = 3;
  run_error_line(&ctx, src, "%s : %s", "Undefined Name", detail);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  src_close(src);
  std::string text;
  rewind(capture);
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, capture)) > 0;) text.append(buf, n);
  fclose(capture);
  return text;
}

TEST(ErrorLines, OneEscapedLineWithThePlace) {
  RunSettings on{};
  on.stderr_errors = true;
  RunSettings off{};
  EXPECT_EQ(error_line(&on, "main.qib", "x"), "quib: main.qib:3: Undefined Name : x\n");
  EXPECT_EQ(error_line(&on, "a\nb.qib", "x\r\ny"), "quib: a\\x0ab.qib:3: Undefined Name : x\\x0d\\x0ay\n");
  EXPECT_EQ(error_line(&off, "main.qib", "x"), "") << "QUIB_STDERR_ERRORS=0";
  EXPECT_EQ(error_line(nullptr, "main.qib", "x"), "") << "a context without settings stays quiet";
}

}  // namespace
}  // namespace quib
