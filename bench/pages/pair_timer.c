/* Wall-clock comparison of two programs on the same request: runs A and B
 * alternately PAIRS times each (so that drift in the machine's speed hits
 * both alike), in DIR, with QUERY_STRING set, standard input from /dev/null
 * and standard output to /dev/null, and prints the median of the per-pair
 * ratios A/B, each program's median time, and each one's largest peak
 * resident size (ru_maxrss of the child).
 *
 *   pair_timer PAIRS DIR QUERY A -- B
 *   -> pairs=100 a_us=812.4 b_us=655.0 ratio=1.24 a_maxrss_kb=3456 b_maxrss_kb=1200
 *
 * Pin it with taskset to keep both programs on one core. Exits 1 when a run
 * cannot start or exits non-zero. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../now_us.h"

/* One run of argv in dir; its wall time in microseconds, or -1. */
static double run_once(const char* dir, char** argv, long* maxrss_kb) {
  double start = now_us();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0 || chdir(dir) != 0) _exit(126);
    dup2(null_in, 0);
    dup2(null_out, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  double elapsed = now_us() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (usage.ru_maxrss > *maxrss_kb) *maxrss_kb = usage.ru_maxrss;
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int split = 0;
  for (int i = 5; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) split = i;
  if (argc < 7 || split == 0 || split + 1 >= argc) {
    fprintf(stderr, "usage: pair_timer PAIRS DIR QUERY A [ARGS...] -- B [ARGS...]\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  if (pairs < 1) pairs = 1;
  const char* dir = argv[2];
  setenv("QUERY_STRING", argv[3], 1);
  unsetenv("quibdebug");
  argv[split] = NULL;
  char** a = argv + 4;
  char** b = argv + split + 1;
  double* ta = calloc((size_t)pairs, sizeof *ta);
  double* tb = calloc((size_t)pairs, sizeof *tb);
  double* ratio = calloc((size_t)pairs, sizeof *ratio);
  if (!ta || !tb || !ratio) return 1;
  long rss_a = 0, rss_b = 0;
  for (int i = 0; i < pairs; ++i) {
    ta[i] = run_once(dir, a, &rss_a);
    tb[i] = run_once(dir, b, &rss_b);
    if (ta[i] < 0 || tb[i] < 0) {
      fprintf(stderr, "pair_timer: a run failed\n");
      return 1;
    }
    ratio[i] = ta[i] / tb[i];
  }
  double r = median(ratio, pairs);
  printf("pairs=%d a_us=%.1f b_us=%.1f ratio=%.3f a_maxrss_kb=%ld b_maxrss_kb=%ld\n", pairs, median(ta, pairs),
         median(tb, pairs), r, rss_a, rss_b);
  return 0;
}
