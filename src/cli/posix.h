// tzv-flash's parts on a POSIX system: its process set up before anything
// else, its descriptors as streams, the operator's interrupt watched and the
// --record file opened. posix.cpp also holds the POSIX side of what the
// portable headers declare (a system error's text, a file's identity).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "cli/run_recorder.h"

namespace tzv::cli {

// What tzv-flash sets up in its own process on a POSIX system before it does
// anything else.

// Descriptors 0, 1 and 2 that were closed at start are taken by /dev/null,
// opened for reading only: nothing opened later (the device's node) can land
// on them, and a write to a standard output that was closed fails as it
// should. SIGPIPE is ignored: a reader that goes away makes writes fail
// instead of killing the update half-way; so is SIGXFSZ: a file at the size
// limit (ulimit -f) makes writes fail with EFBIG.
void PrepareProcess();

// A stream straight onto a descriptor, without a buffer of its own: a write
// that fails leaves errno as the system set it, and nothing is left over for
// the process's end to flush. So a writer stuck on a stalled pipe cannot
// hold up the end, as one stuck inside stdio's lock would.
class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    const int fd_;
  };
  Buffer buffer_;
};

// The columns of the terminal on `fd`; 0 when unknown.
std::size_t TerminalColumns(int fd);
// The rows of the terminal on `fd`; 0 when unknown.
std::size_t TerminalRows(int fd);

// Ctrl+C, Ctrl+\, SIGTERM and SIGHUP during a run of tzv-flash: instead of
// killing the process mid-update, they are handed to the main thread, which
// aborts the update and reports it.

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

// The recording's file on POSIX: opened without waiting (a FIFO nobody reads
// is refused at once), written without blocking, so that giving up on a full
// pipe takes at most a tenth of a second.

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, std::string& error);

}  // namespace tzv::cli
