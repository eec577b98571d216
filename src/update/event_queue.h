// The main thread's queue: device notices, log lines and ends of the updates,
// and the operator's interrupt, handled one at a time on the thread that owns
// the links and writes every line of output. Posting never waits for that
// thread, so neither the update workers nor the readers ever wait on a slow
// or blocked terminal or pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "link/hid_backend.h"
#include "update/run_status.h"

namespace tzv {

class EventQueue {
 public:
  struct Event {
    enum Kind { Notice, Log, Progress, Ended, Interrupted } kind = Notice;
    // The index of the run it concerns (Notice: of the link, when there are
    // runs); a receiver may keep indices of its own for its other sources,
    // such as the top ones (a station's notices, its labels).
    std::size_t run = 0;
    DeviceNotice notice;                    // with Notice
    std::string text;                       // with Log
    RunStatus status = RunStatus::Success;  // with Ended
    std::uint32_t position = 0;             // with Progress: the block being sent
    std::uint32_t total = 0;                // with Progress: the blocks of the update
    std::string version;  // with Ended: the device's version as last heard, if any
    std::string reason;   // with Ended: the first error's words, if any
  };

  void PostNotice(std::size_t run, DeviceNotice notice) {
    Event event;
    event.kind = Event::Notice;
    event.run = run;
    event.notice = std::move(notice);
    Post(std::move(event));
  }

  void PostLog(std::size_t run, std::string text) {
    Event event;
    event.kind = Event::Log;
    event.run = run;
    event.text = std::move(text);
    Post(std::move(event));
  }

  // The progress of one update, in its place among the other events: a log
  // line posted after it is handled after it. Merged into this run's
  // progress when nothing else has been posted since, so the queue does not
  // grow with the blocks; and it wakes no one (the main thread shows progress
  // on its own clock).
  void PostProgress(std::size_t run, std::uint32_t position, std::uint32_t total) {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend() && it->kind == Event::Progress; ++it) {
      if (it->run != run) continue;
      it->position = position;
      it->total = total;
      return;
    }
    Event event;
    event.kind = Event::Progress;
    event.run = run;
    event.position = position;
    event.total = total;
    events_.push_back(std::move(event));
  }

  void PostEnded(std::size_t run, RunStatus status, std::string version = {},
                 std::string reason = {}) {
    Event event;
    event.kind = Event::Ended;
    event.run = run;
    event.status = status;
    event.version = std::move(version);
    event.reason = std::move(reason);
    Post(std::move(event));
  }

  // Notifies under the lock: the queue may be gone the moment the main thread
  // sees the interrupt.
  void PostInterrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    posted_.notify_one();
  }

  // The next event; nothing when `deadline` passed first. An interrupt comes
  // first; everything else in the order it was posted, so the log lines of an
  // update come before its end.
  std::optional<Event> Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return interrupted_ || !events_.empty(); };
    if (deadline) {
      if (!posted_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      posted_.wait(lock, ready);
    }
    if (interrupted_) {
      interrupted_ = false;
      Event event;
      event.kind = Event::Interrupted;
      return event;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  void Post(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    posted_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Event> events_;
  bool interrupted_ = false;
};

}  // namespace tzv
