/* Timer of the ODBC benchmark: runs one program RUNS times, one after the
 * other, in DIR, with QUERY_STRING=page.qib, no debug switch, standard input
 * from /dev/null and standard output to /dev/null; prints the mean wall time
 * per run and the largest peak resident size of any run (the child's
 * ru_maxrss).
 *
 *   odbc_timer RUNS DIR PROGRAM [ARGS...]
 *   -> runs=20 mean_ms=41.7 maxrss_kb=6120
 *
 * Exits 1 when a run cannot start or exits non-zero. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: odbc_timer RUNS DIR PROGRAM [ARGS...]\n");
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
  double start = now_ms();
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
      fprintf(stderr, "odbc_timer: run %ld of %s failed (status %d)\n", i + 1, argv[3], status);
      return 1;
    }
    if (usage.ru_maxrss > max_rss) max_rss = usage.ru_maxrss;
  }
  printf("runs=%ld mean_ms=%.2f maxrss_kb=%ld\n", runs, (now_ms() - start) / (double)runs, max_rss);
  return 0;
}
