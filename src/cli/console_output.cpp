#include "cli/console_output.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace tzv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long output may stay unwritten once the operator interrupted.
constexpr auto kGraceAfterInterrupt = std::chrono::seconds(1);
// Unwritten report lines beyond this are left out.
constexpr std::size_t kTraceBacklog = 16 << 20;

}  // namespace

std::string ToTerminalLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

struct ConsoleOutput::Shared {
  Shared(std::ostream& o, std::ostream& e) : out(o), err(e) {}

  struct Item {
    bool toOut = false;
    bool trace = false;
    std::string text;
  };

  std::ostream& out;  // the writer's alone
  std::ostream& err;

  mutable std::mutex mutex;  // everything below
  std::condition_variable queued;
  std::condition_variable written;
  std::deque<Item> items;
  bool writing = false;
  bool stop = false;
  bool outFailed = false;
  bool barShown = false;
  std::size_t traceBytes = 0;
  std::uint64_t traceLeftOut = 0;
  std::optional<Clock::time_point> giveUpAt;

  void Push(Item item) {
    ClearBar();
    // The count of left-out report lines comes before the next line.
    if (traceLeftOut > 0) NoteLeftOut();
    if (item.trace) traceBytes += item.text.size();
    items.push_back(std::move(item));
    queued.notify_one();
  }

  void ClearBar() {
    if (!barShown) return;
    items.push_back({false, false, "\r\033[K"});
    barShown = false;
  }

  void NoteLeftOut() {
    ClearBar();
    items.push_back({false, false,
                     "tzv-flash: " + std::to_string(traceLeftOut) +
                         " report lines left out: standard error was not keeping up\n"});
    traceLeftOut = 0;
  }

  void Write() {
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [this] { return stop || !items.empty(); });
      if (items.empty()) return;
      Item item = std::move(items.front());
      items.pop_front();
      if (item.trace) traceBytes -= item.text.size();
      if (item.toOut && outFailed) {
        written.notify_all();
        continue;
      }
      writing = true;
      lock.unlock();
      std::ostream& stream = item.toOut ? out : err;
      errno = 0;
      stream << item.text;
      stream.flush();
      const bool ok = static_cast<bool>(stream);
      const int error = errno;
      // Standard error has no one to tell; later lines may still get through.
      if (!ok && !item.toOut) err.clear();
      lock.lock();
      writing = false;
      if (!ok && item.toOut) {
        outFailed = true;
        items.push_front(
            {false, false,
             "tzv-flash: cannot write to standard output" +
                 (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + '\n'});
      }
      written.notify_all();
    }
  }
};

ConsoleOutput::ConsoleOutput(std::ostream& out, std::ostream& err,
                             const std::atomic<bool>* interrupted)
    : shared_(std::make_shared<Shared>(out, err)), interrupted_(interrupted) {
  writer_ = std::thread([shared = shared_] { shared->Write(); });
}

ConsoleOutput::~ConsoleOutput() {
  const bool written = Flush();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->queued.notify_one();
  // A writer held in a write that never returns keeps what it needs.
  if (written) {
    writer_.join();
  } else {
    writer_.detach();
  }
}

void ConsoleOutput::Out(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->Push({true, false, std::move(text)});
}

void ConsoleOutput::Err(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->Push({false, false, std::move(text)});
}

void ConsoleOutput::Trace(std::string text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->traceBytes > kTraceBacklog) {
    ++shared_->traceLeftOut;
    return;
  }
  shared_->Push({false, true, std::move(text)});
}

void ConsoleOutput::Bar(const std::string& line) {
  std::lock_guard lock(shared_->mutex);
  if (line.empty()) {
    shared_->ClearBar();
  } else {
    // Back to the start of the line, the bar, and the rest of the line erased.
    shared_->items.push_back({false, false, '\r' + line + "\033[K"});
    shared_->barShown = true;
  }
  shared_->queued.notify_one();
}

void ConsoleOutput::ClearBar() {
  Bar({});
}

bool ConsoleOutput::Flush() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->traceLeftOut > 0) {
    shared_->NoteLeftOut();
    shared_->queued.notify_one();
  }
  const auto done = [this] { return shared_->items.empty() && !shared_->writing; };
  while (!done()) {
    if (!shared_->giveUpAt && interrupted_ && interrupted_->load()) {
      shared_->giveUpAt = Clock::now() + kGraceAfterInterrupt;
    }
    if (shared_->giveUpAt) return shared_->written.wait_until(lock, *shared_->giveUpAt, done);
    // The interrupt is a flag: looked at again now and then.
    shared_->written.wait_for(lock, std::chrono::milliseconds(50), done);
  }
  return true;
}

bool ConsoleOutput::outFailed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outFailed;
}

}  // namespace tzv::cli
