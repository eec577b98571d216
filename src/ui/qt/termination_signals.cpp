/*
 * Brings SIGTERM, SIGINT and SIGHUP into the Qt event loop: the handler writes the signal's number
 * to a pipe, whose notifier runs Drain, which emits received. HoldBack keeps the signals pending
 * until the constructor has the handler in place. The pipe is global, so only one object may exist
 * at a time.
 */
#include "ui/qt/termination_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace tzv {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the handler, whichever thread it runs on; read by the window's.
int gPipe[2] = {-1, -1};

extern "C" void OnTermination(int signal) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal to be handled: dropping this one loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

// Threads started afterwards inherit the blocked mask, so call this before creating any.
void TerminationSignals::HoldBack() {
  const sigset_t set = Watched();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
  const sigset_t set = Watched();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Default actions return before the pipe closes, so the handler cannot write to a closed
  // descriptor.
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
  if (gPipe[0] >= 0) {
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
  }
}

// Signals that arrived together give one emit, with the last number.
void TerminationSignals::Drain() {
  unsigned char byte = 0;
  int last = 0;
  while (::read(gPipe[0], &byte, 1) == 1) last = byte;
  if (last != 0) emit received(last);
}

}  // namespace tzv
