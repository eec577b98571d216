#include "cli/interrupt_watch.h"

#include <pthread.h>

namespace tzv::cli {

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A dropped ssh session: the update is aborted cleanly, not cut off.
  sigaddset(&signals, SIGHUP);
  // Ctrl+\ too: a core dump in the middle of a write would leave the board
  // half-written with no line saying so.
  sigaddset(&signals, SIGQUIT);
  return signals;
}

void BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  const sigset_t signals = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &previousMask_);
  thread_ = std::thread([this] { Run(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_.store(true);
  // Wakes the thread's sigwait; the signal goes to that thread alone.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void InterruptWatch::Run() {
  const sigset_t signals = TerminationSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (stopping_.load()) return;
    onInterrupt_();
  }
}

}  // namespace tzv::cli
