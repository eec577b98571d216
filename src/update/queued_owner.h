// An update's owner that hands everything to the main thread and never waits
// for it: the log, the progress and the end come through the queue in the
// order the worker made them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "update/event_queue.h"
#include "update/update_owner.h"

namespace tzv {

class QueuedOwner : public UpdateOwner {
 public:
  QueuedOwner(EventQueue& events, std::size_t index, std::string image)
      : events_(events), index_(index), image_(std::move(image)) {}

  void AppendLog(std::string text) override;
  std::string ImagePath() override;
  void SetProgressRange(std::uint32_t, std::uint32_t high) override;
  void SetProgressPos(std::uint32_t position) override;
  void SetImageDigest(const ImageDigest& digest) override;
  void VersionHeard(std::string version) override;
  void FailureReason(std::string reason) override;
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override;

  // The end, behind the lines before it, with the version heard and the
  // failure's reason: posted by UpdateEnded, and by the owner's thread for an
  // update that StartUpdate could not start.
  void PostEnd(RunStatus status);

  // The bytes the update wrote, once it has read the image.
  std::optional<ImageDigest> digest() const;

 private:
  EventQueue& events_;
  const std::size_t index_;
  const std::string image_;
  std::atomic<std::uint32_t> total_{0};
  mutable std::mutex mutex_;
  std::optional<ImageDigest> digest_;  // under mutex_
  std::string version_;                // under mutex_
  std::string reason_;                 // under mutex_
};

}  // namespace tzv
