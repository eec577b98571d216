// The main thread's queue: device notices from the monitor, the end of the
// update and the operator's interrupt, handled one at a time on the thread
// that owns the link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "link/hid_backend.h"

namespace tzv::cli {

class EventQueue {
 public:
  struct Event {
    enum Kind { Notice, UpdateEnded, Interrupted } kind = Notice;
    DeviceNotice notice;  // with Notice
  };

  // Both notify under the lock: the queue may be gone the moment the main
  // thread sees the event.
  void PostNotice(DeviceNotice notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
    posted_.notify_one();
  }

  void PostUpdateEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    posted_.notify_one();
  }

  void PostInterrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    posted_.notify_one();
  }

  // The next event; nothing when `deadline` passed first. An interrupt comes
  // first; notices come before the end, so a removal is always handled by the
  // time the update is over.
  std::optional<Event> Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return interrupted_ || ended_ || !notices_.empty(); };
    if (deadline) {
      if (!posted_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      posted_.wait(lock, ready);
    }
    if (interrupted_) {
      interrupted_ = false;
      return Event{Event::Interrupted, {}};
    }
    if (notices_.empty()) {
      ended_ = false;
      return Event{Event::UpdateEnded, {}};
    }
    Event event{Event::Notice, std::move(notices_.front())};
    notices_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<DeviceNotice> notices_;
  bool ended_ = false;
  bool interrupted_ = false;
};

}  // namespace tzv::cli
