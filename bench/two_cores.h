// A benchmark's figures taken on two cores, as the machines it is compared
// with have.
#pragma once

#include <sched.h>

namespace tzv::bench {

// Keeps the calling thread, and every thread it starts, on two of its cores.
class TwoCores {
 public:
  TwoCores() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_SET(cpu, &two);
      ++taken;
    }
    pinned_ = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoCores() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

}  // namespace tzv::bench
