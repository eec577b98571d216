// The operator's interrupt of a run (Ctrl+C, a hang-up, SIGTERM): whether it
// came, and when, as one fact that the whole run reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tzv::cli {

// One atomic, so that nobody ever sees that the interrupt came without
// seeing when: its time in steady clock ticks, zero until it comes. Set by
// the first interrupt, from whichever thread hears it; read from any.
class Interruption {
 public:
  using Clock = std::chrono::steady_clock;

  // The interrupt came at `at`; a later one changes nothing.
  void Happen(Clock::time_point at = Clock::now()) {
    // A clock at its very start would read as "not yet".
    const Clock::rep ticks = std::max<Clock::rep>(1, at.time_since_epoch().count());
    Clock::rep none = 0;
    ticks_.compare_exchange_strong(none, ticks);
  }
  bool happened() const { return ticks_.load() != 0; }
  // When it came; meaningful once happened().
  Clock::time_point at() const { return Clock::time_point(Clock::duration(ticks_.load())); }

 private:
  std::atomic<Clock::rep> ticks_{0};
};

}  // namespace tzv::cli
