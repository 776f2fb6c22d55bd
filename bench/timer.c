/* The benchmarks' timer: runs one program RUNS times, one after the other,
 * in DIR, with QUERY_STRING=page.qib, no debug switch, standard input from
 * /dev/null and standard output to /dev/null, and prints the mean wall time
 * per run (in microseconds and milliseconds) and the largest peak resident
 * size of any run (ru_maxrss of the child).
 *
 *   bench_timer RUNS DIR PROGRAM [ARGS...]
 *   -> runs=2000 mean_us=812.4 mean_ms=0.81 maxrss_kb=3456
 *
 * Exits 1 when a run cannot start or exits non-zero. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "now_us.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench_timer RUNS DIR PROGRAM [ARGS...]\n");
    return 2;
  }
  long runs = strtol(argv[1], NULL, 10);
  if (runs <= 0) runs = 1;
  if (chdir(argv[2]) != 0) {
    perror(argv[2]);
    return 2;
  }
  setenv("QUERY_STRING", "page.qib", 1);
  unsetenv("quibdebug");
  unsetenv("CONTENT_LENGTH");

  long max_rss = 0;
  double start = now_us();
  for (long i = 0; i < runs; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0) _exit(126);
      execv(argv[3], argv + 3);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "bench_timer: run %ld of %s failed (status %d)\n", i + 1, argv[3], status);
      return 1;
    }
    if (usage.ru_maxrss > max_rss) max_rss = usage.ru_maxrss;
  }
  double elapsed = now_us() - start;
  printf("runs=%ld mean_us=%.1f mean_ms=%.2f maxrss_kb=%ld\n", runs, elapsed / (double)runs,
         elapsed / 1e3 / (double)runs, max_rss);
  return 0;
}
