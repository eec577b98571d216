// The hand-over between the reply reader and one target's update: the step a
// reply set, and whatever else ends the wait for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "protocol/update_protocol.h"

namespace tzv {

// Something other than a reply that ends the wait of a running update.
enum class JobFault {
  None,
  Removed,    // the device left
  Cancelled,  // the owner is closing
};

// The words of an error line: "Device removed" of "Error: Device removed!!!\r\n".
inline std::string FailureWords(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  if (line.starts_with("Error: ")) line.remove_prefix(7);
  if (line.ends_with("!!!")) line.remove_suffix(3);
  return std::string(line);
}

// One record per target. The reply reader stores the next step and signals
// `replyEvent`; the worker waits on it and reads the step.
struct UpdateJob {
  explicit UpdateJob(UpdateTarget t, bool versionQuestion = false)
      : target(t), versionOnly(versionQuestion) {}

  // Stores the step `report` sets, when a report of this update awaits a
  // reply; false (nothing stored) otherwise. The caller signals `replyEvent`.
  bool Deliver(UpdateStep next, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex);
    if (!awaitingReply) return false;
    awaitingReply = false;
    std::copy(report.begin(), report.end(), reply.begin());
    step.store(next);
    signalled = true;
    return true;
  }

  bool AwaitsReply() {
    std::lock_guard lock(mutex);
    return awaitingReply;
  }

  // The error line `line` was logged for this update: the first one names
  // its cause. The worker and the reply reader both log them.
  void NoteFailure(std::string_view line) {
    std::lock_guard lock(mutex);
    if (failure.empty()) failure = FailureWords(line);
  }

  const UpdateTarget target;
  // Asks the device's version and nothing else: the command line's --info.
  const bool versionOnly;
  std::atomic<UpdateStep> step{StepOpen};  // StepOpen while idle

  std::mutex mutex;  // guards the hand-over below
  std::condition_variable replyEvent;
  // Set by the worker before each report it sends, cleared once a reply is
  // taken or the wait ends: a reply that comes while no report of this
  // update awaits one (a late answer to an update already over) is dropped.
  bool awaitingReply = false;
  bool signalled = false;
  JobFault fault = JobFault::None;
  std::string failure;  // the first error's words (NoteFailure); empty at the start
  InReport reply{};     // the report that set `step`; holds the boot loader's version text
};

}  // namespace tzv
