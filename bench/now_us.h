/* The benchmarks' clock: microseconds of wall-clock time, for timing runs
   of milliseconds to minutes on a machine whose clock is not being set. */
#pragma once
#include <stddef.h>
#include <sys/time.h>

static inline double now_us(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (double)tv.tv_sec * 1e6 + (double)tv.tv_usec;
}
