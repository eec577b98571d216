#include "update/queued_update.h"

#include <utility>

namespace tzv {

QueuedUpdate::QueuedUpdate(HidBackend& backend, EventQueue& events, std::size_t index,
                           const HidDeviceInfo& device, std::string imagePath,
                           std::chrono::milliseconds replyTimeout)
    : events_(events),
      index_(index),
      device_(device),
      owner_(events, index, std::move(imagePath)),
      session_(backend, owner_) {
  session_.SetReplyTimeout(replyTimeout);
  session_.link.RestrictToDevice(device_);
}

void QueuedUpdate::FollowDevice() {
  session_.Start([&events = events_, index = index_](DeviceNotice notice) {
    events.PostNotice(index, std::move(notice));
  });
}

void QueuedUpdate::ReadReplies() {
  session_.reader.StartReplyReader();
}

UpdateEngine::StartResult QueuedUpdate::Start(UpdateTarget target) {
  return session_.engine.StartUpdate(target);
}

UpdateEngine::StartResult QueuedUpdate::AskVersion() {
  return session_.engine.AskVersion();
}

void QueuedUpdate::EndUnstarted(UpdateEngine::StartResult result) {
  owner_.PostEnd(result == UpdateEngine::StartResult::NoDevice ? NotOpenedStatus(session_.link)
                                                               : RunStatus::WriteFailed);
}

void QueuedUpdate::HandleNotice(const DeviceNotice& notice) {
  session_.link.HandleDeviceChange(notice.eventType, &notice);
}

void QueuedUpdate::NoteProgress(std::uint32_t position, std::uint32_t total) {
  position_ = position;
  total_ = total;
}

std::optional<std::uint32_t> QueuedUpdate::UntoldBlock() {
  if (total_ == 0 || position_ == toldBlock_) return std::nullopt;
  toldBlock_ = position_;
  return position_;
}

void QueuedUpdate::Owner::VersionAnswered(std::string text) {
  std::lock_guard lock(mutex_);
  answered_ = std::move(text);
}

std::string QueuedUpdate::Owner::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void HandleQueued(EventQueue& events, const std::function<void(const EventQueue::Event&)>& handle) {
  // A deadline long past: what is there, and no wait.
  while (const std::optional<EventQueue::Event> event =
             events.Wait(std::chrono::steady_clock::time_point{})) {
    if (event->kind != EventQueue::Event::Interrupted) handle(*event);
  }
}

}  // namespace tzv
