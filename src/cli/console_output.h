// Everything tzv-flash prints: lines on standard output, notes and the
// progress bar on standard error. Each stream has a writer thread of its own,
// so that no other thread ever waits for a terminal or a pipe: an update goes
// on, and an interrupt is heard, while a `| tee` hangs, and a standard error
// that nobody reads holds neither standard output nor the end. Lines keep the
// order they were made in across the two streams while both are read. The bar
// is cleared before any other output. A standard output that is closed or
// fails (a full disk, a reader that went away) is reported once on standard
// error and stops nothing.
//
// Nor does what waits unwritten grow without end: once more than
// kOutBacklog bytes of standard output wait (a pipe nobody reads through a
// long station shift), its further lines (the boards' events and results,
// log lines: any but the last) are left out, whole, until less than half of
// that waits; then, or at Flush if that is sooner, a line on standard error
// says how many were left out. A script reading standard output sees only whole lines, and a
// gap in them, never half a JSON line; the line given to OutLast (the run's
// last, its summary) is never left out. -v's report lines are bounded the
// same way (see Trace).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace tzv::cli {

class ConsoleOutput {
 public:
  // `interrupted`, once set, bounds every wait for the writer (see Flush).
  // Made after the signal watch: the writer thread starts with the
  // signals blocked, so none is delivered to it.
  // `interruptedAt`, when given and set, is when that happened (steady clock
  // ticks): the wait is bounded from then.
  ConsoleOutput(std::ostream& out, std::ostream& err,
                const std::atomic<bool>* interrupted = nullptr,
                const std::atomic<std::int64_t>* interruptedAt = nullptr);
  // Writes what is queued (see Flush); a writer stuck after an interrupt is
  // let go, and the streams must then outlive the process's end.
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // Bytes of standard output waiting beyond which its lines are left out.
  static constexpr std::size_t kOutBacklog = std::size_t{4} << 20;

  // Standard output and standard error; from any thread, never waiting.
  // Text that ends in the middle of a line has the rest of that line follow
  // it: a line left out is left out whole.
  void Out(std::string text);
  // Standard output's last line, queued even while lines are left out.
  void OutLast(std::string text);
  void Err(std::string text);
  // -v's report lines on standard error: while much is still unwritten (a
  // stalled terminal), further ones are left out and counted, not queued.
  void Trace(std::string text);
  // Draws `line` as the bar (an empty line clears it).
  void Bar(const std::string& line);
  void ClearBar();

  // Waits until everything queued so far is written. Once `interrupted` is
  // set, waits at most about a second from then; a standard error held in a
  // write for a second is not waited for. False when it gave up.
  bool Flush();

  // True once a write to standard output failed (Flush first to know all).
  bool outFailed() const;
  // The bytes of standard output queued and not yet written, the write
  // under way included.
  std::size_t outQueuedBytes() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  const std::atomic<bool>* const interrupted_;
  const std::atomic<std::int64_t>* const interruptedAt_;
  std::thread outWriter_;
  std::thread errWriter_;
};

// Log text as terminal lines: each "\r\n" becomes a line end.
std::string ToTerminalLines(const std::string& text);

}  // namespace tzv::cli
