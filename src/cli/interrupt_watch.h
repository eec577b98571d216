// Ctrl+C, Ctrl+\, SIGTERM and SIGHUP during a run of tzv-flash: instead of
// killing the process mid-update, they are handed to the main thread, which
// aborts the update and reports it.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tzv::cli {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
sigset_t TerminationSignals();

// Blocks them on the calling thread. Called first thing in the process: one
// that arrives before the watch runs waits for it instead of killing the
// process by its default action.
void BlockTerminationSignals();

class InterruptWatch {
 public:
  // Blocks the termination signals on the calling thread (and so on every thread
  // it starts from now on) and calls `onInterrupt` on a thread of its own for
  // each one that arrives.
  explicit InterruptWatch(std::function<void()> onInterrupt);
  // Stops watching and restores the calling thread's signal mask: a signal
  // that comes afterwards acts as the system's default.
  ~InterruptWatch();

  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void Run();

  const std::function<void()> onInterrupt_;
  sigset_t previousMask_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tzv::cli
