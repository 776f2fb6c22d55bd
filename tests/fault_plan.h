// Test helper: makes chosen allocating calls fail through the allocator
// seam (base/mem.h), so allocation failures can be provoked under the
// sanitizers. Calls are counted from 0 when a plan is armed; req_main
// counts again from 0 when it starts, so there call N is call N of the
// request.
#pragma once
#include <cstdint>

#include "base/mem.h"

namespace quib {

// The allocating call that fails, whether every later one fails too, and
// whether the run reached it.
struct FaultPlan {
  uint64_t at = UINT64_MAX;
  bool from_on = false;
  bool reached = false;
};
inline FaultPlan fault_plan;

inline bool fault_planned(uint64_t call, size_t) {
  if (call == fault_plan.at || (fault_plan.from_on && call > fault_plan.at)) {
    fault_plan.reached = true;
    return true;
  }
  return false;
}

// Arms the plan for the lifetime of the object; Failing(UINT64_MAX, false)
// fails nothing and only counts the calls (mem_state.calls).
class Failing {
 public:
  Failing(uint64_t at, bool from_on) {
    fault_plan = FaultPlan{at, from_on, false};
    mem_reset(0);
    mem_state.fail = fault_planned;
  }
  ~Failing() {
    mem_state.fail = nullptr;
    mem_reset(0);
  }
  Failing(const Failing&) = delete;
  Failing& operator=(const Failing&) = delete;
};

}  // namespace quib
