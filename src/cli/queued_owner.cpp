#include "cli/queued_owner.h"

namespace tzv::cli {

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

void QueuedOwner::UpdateEnded(UpdateTarget, UpdateOutcome outcome) {
  events_.PostEnded(index_, StatusOf(outcome));
}

std::optional<ImageDigest> QueuedOwner::digest() const {
  std::lock_guard lock(mutex_);
  return digest_;
}

}  // namespace tzv::cli
