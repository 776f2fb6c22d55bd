// The exit status and the messages of a run whose page or log cannot be
// written: standard output on a full disk, closed, or a pipe whose reader
// went away; an `output` file on a full disk or in no directory; a debug
// log that cannot be written. Each runs build/quib in a fresh directory and
// checks the status, standard error and the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/run.h"

namespace fs = std::filesystem;

namespace {

enum class Out { File, Full, Closed, BrokenPipe };

struct Result {
  int status = -1;
  std::string page;
  std::string err;
  std::string log;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory holding `files` (name, content; content "->target"
// makes a symbolic link).
class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/quib-exit-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path_); }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  void add(const std::string& name, const std::string& content) {
    if (content.rfind("->", 0) == 0) {
      fs::create_symlink(content.substr(2), path_ / name);
    } else {
      std::ofstream(path_ / name, std::ios::binary) << content;
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs quib on main.qib in `dir` with standard output as `out`; `memory_limit`
// (when not null) is QUIB_MEMORY_LIMIT.
Result run_quib(const Dir& dir, Out out, const char* memory_limit = nullptr) {
  Result r;
  fs::path page = dir.path() / "page.out", err = dir.path() / "stderr.out";
  int pipe_fds[2] = {-1, -1};
  if (out == Out::BrokenPipe) {
    if (pipe(pipe_fds) != 0) return r;
    close(pipe_fds[0]);  // the reader is gone before the first byte
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(90);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    switch (out) {
      case Out::File: dup2(open(page.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1); break;
      case Out::Full: dup2(open("/dev/full", O_WRONLY), 1); break;
      case Out::Closed: close(1); break;
      case Out::BrokenPipe: dup2(pipe_fds[1], 1); break;
    }
    clearenv();
    setenv("QUERY_STRING", "main.qib", 1);
    setenv("quibdebug", "1", 1);
    setenv("PATH", "/usr/bin:/bin", 1);
    if (memory_limit) setenv("QUIB_MEMORY_LIMIT", memory_limit, 1);
    execl(QUIB_BINARY_DIR "/quib", "quib", static_cast<char*>(nullptr));
    _exit(91);
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.page = read_all(page);
  r.err = read_all(err);
  r.log = fs::is_regular_file(dir.path() / "qib.out") ? read_all(dir.path() / "qib.out") : "";
  return r;
}

TEST(ExitStatus, FailedWritesAreNeverSuccess) {
  const std::string big(100000, 'x');  // more than the page buffer: written while the run goes on
  struct Row {
    const char* script;
    Out out;
    bool log_full;     // qib.out is a link to /dev/full
    int status;
    const char* page;  // for Out::File
    const char* err;   // a part of standard error
    const char* log;   // a part of the log ("" when the log cannot hold it)
    const char* why;
  } rows[] = {
      {"hello", Out::Full, false, quib::EXIT_OUTPUT_FAILED, "", "the page could not be written", "No space left",
       "a full disk under standard output"},
      {"BIG", Out::Full, false, quib::EXIT_OUTPUT_FAILED, "", "the page could not be written", "No space left",
       "a full disk under a page longer than the buffer"},
      {"hello", Out::Closed, false, quib::EXIT_OUTPUT_FAILED, "", "standard output is closed", "",
       "a closed standard output"},
      {"BIG{var int i = 0}{while 1}{set i = i + 1}{end}", Out::BrokenPipe, false, quib::EXIT_OUTPUT_FAILED, "",
       "client went away", "client went away", "a client that went away ends even an endless loop"},
      {"a{output \"full.html\"}x{output}{if error}E{end}", Out::File, false, quib::EXIT_OUTPUT_FAILED, "aE",
       "output file could not be written", "output file could not be written",
       "an output file on a full disk sets error and the status"},
      {"a{output \"full.html\"}BIG{output}{if error}E{end}b", Out::File, false, quib::EXIT_OUTPUT_FAILED, "aEb",
       "output file could not be written", "output file could not be written",
       "text for a failed output file is dropped, not sent to the page"},
      {"a{output \"no/such/dir.html\"}{if error}E{end}b", Out::File, false, 0, "aEb", "",
       "unable to open output file \"no/such/dir.html\"", "an output file that does not open sets error"},
      {"hello", Out::File, true, quib::EXIT_LOG_FAILED, "hello", "debug log", "",
       "a log that cannot be opened"},
      {"hello", Out::File, false, 0, "hello", "", "", "a page written in full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Dir dir;
    std::string script = row.script;
    for (size_t at; (at = script.find("BIG")) != std::string::npos;) script.replace(at, 3, big);
    dir.add("main.qib", script + "\n");
    dir.add("full.html", "->/dev/full");
    if (row.log_full) dir.add("qib.out", "->/dev/full");
    Result r = run_quib(dir, row.out);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.out == Out::File) {
      EXPECT_EQ(r.page, row.page);
    }
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    if (row.status == 0) {
      EXPECT_EQ(r.err, "");
    }
    if (!row.log_full) {
      EXPECT_NE(r.log.find(row.log), std::string::npos) << r.log;
    }
  }
}

// After the client went away nothing more reaches the database: the
// SQLite file the connect would create never appears.
TEST(ExitStatus, NoDatabaseWorkAfterTheClientWentAway) {
  Dir dir;
  dir.add("main.qib", std::string(100000, 'x') +
                          "{connect \"DRIVER=SQLite3;Database=test.db;\"}{update t set a = 1}\n");
  Result r = run_quib(dir, Out::BrokenPipe);
  EXPECT_EQ(r.status, quib::EXIT_OUTPUT_FAILED);
  EXPECT_FALSE(fs::exists(dir.path() / "test.db"));
}

// Memory that runs out inside the C++ runtime and the pattern engine (a
// pattern's groups copied into texts) ends the run like any other
// exhaustion: the program is linked with the C++ runtime inside it, so those
// allocations meet the run's memory limit at the seam (the engine's are
// admitted and the limit looked at when it is done: it cannot carry
// std::bad_alloc out of pthread_once). The sanitizer build links the runtime
// as a shared library, whose allocations the seam never sees: there the run
// may also complete.
TEST(ExitStatus, MemoryLimitReachedInsideTheStandardLibraryStopsTheRun) {
  Dir dir;
  dir.add("main.qib", "{var s = lpad(\"\", 300000, \"ab\")}{var m = match(s, \"((a|b)+)\")}[{length(m[0])}]\n");
  Result r = run_quib(dir, Out::File, "1");
#if defined(__SANITIZE_ADDRESS__)
  if (r.status == 0) {
    EXPECT_EQ(r.page, "[300000]\n");
    return;
  }
#endif
  EXPECT_EQ(r.status, quib::EXIT_RESOURCE_LIMIT) << r.err;
  EXPECT_EQ(r.page, "");
  EXPECT_NE(r.err.find("the memory limit of 1048576 bytes was reached"), std::string::npos) << r.err;
  EXPECT_NE(r.log.find("Error: the memory limit of 1048576 bytes was reached\n"), std::string::npos) << r.log;
}

}  // namespace
