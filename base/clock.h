// The two clocks the engine reads, in nanoseconds: the monotonic one for
// deadlines and idle times, the wall clock for comparing with file times.
#pragma once
#include <chrono>
#include <cstdint>

namespace quib {

inline int64_t clock_monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t clock_wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quib
