#include "update/queued_owner.h"

#include <utility>

namespace tzv {

void QueuedOwner::AppendLog(std::string text) {
  events_.PostLog(index_, std::move(text));
}

std::string QueuedOwner::ImagePath() {
  return image_;
}

void QueuedOwner::SetProgressRange(std::uint32_t, std::uint32_t high) {
  total_.store(high);
  events_.PostProgress(index_, 0, high);
}

void QueuedOwner::SetProgressPos(std::uint32_t position) {
  // The bar goes back to 0 when an update succeeds; the last block stays.
  if (position != 0) events_.PostProgress(index_, position, total_.load());
}

void QueuedOwner::SetImageDigest(const ImageDigest& digest) {
  std::lock_guard lock(mutex_);
  digest_ = digest;
}

void QueuedOwner::VersionHeard(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void QueuedOwner::FailureReason(std::string reason) {
  std::lock_guard lock(mutex_);
  if (reason_.empty()) reason_ = std::move(reason);
}

void QueuedOwner::UpdateEnded(UpdateTarget, UpdateOutcome outcome) {
  PostEnd(StatusOf(outcome));
}

void QueuedOwner::PostEnd(RunStatus status) {
  // Each update's own: the next one through this owner starts afresh.
  std::unique_lock lock(mutex_);
  std::string version = std::exchange(version_, {});
  std::string reason = std::exchange(reason_, {});
  lock.unlock();
  events_.PostEnded(index_, status, std::move(version), std::move(reason));
}

std::optional<ImageDigest> QueuedOwner::digest() const {
  std::lock_guard lock(mutex_);
  return digest_;
}

}  // namespace tzv
