// Loop benchmark: times quib on scripts whose work is one long loop, to show
// what a loop pass and a procedure call cost when their bodies are replayed
// from recordings. Each script runs with N passes and with 0 passes; the
// difference, divided by N, is the cost of one pass (start-up, reading the
// script and the page's fixed text cancel out). Each timing is the best of
// several runs. The printed result of every run is checked, so a broken
// interpreter cannot look fast.
//
//   loops_bench [QUIB] [RUNS]      (default: the quib of this build, 5 runs)
//   -> while, empty body        100000 passes   ... ns/pass
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

struct Case {
  const char* label;
  const char* unit;   // one pass or one call
  const char* units;
  long passes;
  const char* script;  // printf format taking the pass count twice at most
};

// The scripts write only the final count, which is checked after each run.
constexpr Case CASES[] = {
    {"while, empty body", "pass", "passes", 100000,
     "{ var int i = 0 }{ while i < %ld }{ set i = i + 1 }{ end }{ i }"},
    {"while, text body", "pass", "passes", 100000,
     "{ var int i = 0 }{ output \"/dev/null\" }{ while i < %ld }<tr><td>{i}</td><td>row text</td></tr>\n"
     "{ set i = i + 1 }{ end }{ output }{ i }"},
    {"while, statement form", "pass", "passes", 100000, "{ var int i = 0 while i < %ld set i = i + 1 end i }"},
    {"call in a while", "call", "calls", 10000,
     "{ proc step(n) set n = n + 1 end }{ var int i = 0 while i < %ld call step(i) end i }"},
    {"call, block body", "call", "calls", 10000,
     "{ proc cell(v) }<td>{v}</td>{ end }{ var int i = 0 }{ output \"/dev/null\" }"
     "{ while i < %ld }{ call cell(i) }{ set i = i + 1 }{ end }{ output }{ i }"},
};

bool write_script(const char* path, const char* format, long passes) {
  FILE* f = fopen(path, "w");
  if (!f) return false;
  fprintf(f, format, passes);
  return fclose(f) == 0;
}

// Runs quib once on page.qib in the current directory; the page goes to
// out.txt. Returns the wall time in seconds, or a negative number on failure.
double run_once(const char* quib) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {const_cast<char*>(quib), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, quib, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool output_is(long expected) {
  FILE* f = fopen("out.txt", "r");
  if (!f) return false;
  char text[64] = {0};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  return n > 0 && std::strtol(text, nullptr, 10) == expected && std::to_string(expected) == text;
}

// Best time of `runs` runs of the script with `passes` passes; negative when
// a run fails or prints the wrong count.
double best_time(const char* quib, const Case& c, long passes, int runs) {
  if (!write_script("page.qib", c.script, passes)) return -1;
  double best = -1;
  for (int r = 0; r < runs; ++r) {
    double t = run_once(quib);
    if (t < 0 || !output_is(passes)) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The runs happen in a temporary directory, so a relative path is resolved first.
  char resolved[PATH_MAX];
  const char* quib = realpath(argc > 1 ? argv[1] : QUIB_PROGRAM, resolved);
  if (!quib) {
    perror(argc > 1 ? argv[1] : QUIB_PROGRAM);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs < 1) runs = 1;
  char dir[] = "/tmp/quib-loops-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    perror("temporary directory");
    return 2;
  }
  setenv("QUERY_STRING", "page.qib", 1);
  unsetenv("quibdebug");
  unsetenv("CONTENT_LENGTH");

  int failures = 0;
  for (const Case& c : CASES) {
    double full = best_time(quib, c, c.passes, runs);
    double none = best_time(quib, c, 0, runs);
    if (full < 0 || none < 0) {
      printf("%-24s FAILED (quib did not run or printed a wrong count)\n", c.label);
      ++failures;
      continue;
    }
    double per = (full - none) / static_cast<double>(c.passes) * 1e9;
    printf("%-24s %7ld %-6s  %8.1f ms  %7.1f ns/%s\n", c.label, c.passes, c.units, full * 1e3, per, c.unit);
  }
  unlink("page.qib");
  unlink("out.txt");
  unlink("qib.out");
  if (chdir("/") == 0) rmdir(dir);
  return failures == 0 ? 0 : 1;
}
