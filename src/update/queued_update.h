// One update of one chosen device whose lines, progress and end come to the
// owner's thread through the queue: the steps every front end that writes or
// asks boards from a queue takes (tzv-flash's several devices and --info, the
// station), from opening the link to aborting the update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "update/event_queue.h"
#include "update/image_file.h"
#include "update/queued_owner.h"
#include "update/run_status.h"
#include "update/update_owner.h"
#include "update/update_session.h"

namespace tzv {

class QueuedUpdate {
 public:
  // Kept to `device`; its events go to `events` as run `index`; `imagePath`
  // is what the update is told of the image (empty for a version question).
  QueuedUpdate(HidBackend& backend, EventQueue& events, std::size_t index,
               const HidDeviceInfo& device, std::string imagePath,
               std::chrono::milliseconds replyTimeout);
  // The session joins its threads before the owner they post through goes.
  ~QueuedUpdate() { Shutdown(); }
  QueuedUpdate(const QueuedUpdate&) = delete;
  QueuedUpdate& operator=(const QueuedUpdate&) = delete;

  // The link follows its device through a monitor of its own, whose notices
  // come through the queue as this run's (hand them to HandleNotice), and
  // the reader starts.
  void FollowDevice();
  // Only the reader starts: whoever owns the queue hands the link the
  // removal of its node, or a removal shows as the reader's failed read.
  void ReadReplies();

  // The update, or the version question, started; on anything but Started
  // nothing runs and nothing is queued yet (EndUnstarted does that).
  UpdateEngine::StartResult Start(UpdateTarget target);
  UpdateEngine::StartResult AskVersion();
  // The end of an update that did not start, queued behind the port line and
  // its reason (queued too) with the reason as a field: why the device could
  // not be opened, or a write failure.
  void EndUnstarted(UpdateEngine::StartResult result);

  // A system notice about the device; the owner's thread.
  void HandleNotice(const DeviceNotice& notice);
  // A Progress event of this run.
  void NoteProgress(std::uint32_t position, std::uint32_t total);
  // The block reached, when it was not told yet: once per block.
  std::optional<std::uint32_t> UntoldBlock();
  std::uint32_t position() const { return position_; }
  std::uint32_t total() const { return total_; }

  // Ends the running update at once; its last lines and its end come
  // through the queue, the reader goes on.
  void Abort() { session_.engine.Shutdown(); }
  // Ends the running update and joins the worker and the reader: the last
  // lines and the end are queued by the time it returns.
  void Shutdown() { session_.Shutdown(); }

  // How every update of the session opens its image; before it starts.
  void SetImageOpener(ImageOpener open) { session_.engine.SetImageOpener(std::move(open)); }

  const HidDeviceInfo& device() const { return device_; }
  const DeviceLink& link() const { return session_.link; }
  // The bytes the update wrote, once it has read the image.
  std::optional<ImageDigest> digest() const { return owner_.digest(); }
  // The answer of a version question that succeeded.
  std::string versionAnswered() const { return owner_.answered(); }

 private:
  // The queue's owner, which also keeps a version question's answer.
  class Owner : public QueuedOwner {
   public:
    using QueuedOwner::QueuedOwner;
    void VersionAnswered(std::string text) override;
    std::string answered() const;

   private:
    mutable std::mutex mutex_;
    std::string answered_;  // under mutex_
  };

  EventQueue& events_;
  const std::size_t index_;
  const HidDeviceInfo device_;
  Owner owner_;
  UpdateSession session_;  // after the owner: goes first
  // The progress as the owner's thread has handled it.
  std::uint32_t position_ = 0;
  std::uint32_t total_ = 0;
  std::uint32_t toldBlock_ = 0;
};

// What the queue holds now, handed to `handle` without waiting (an interrupt
// left out): after updates were shut down, their last lines and ends.
void HandleQueued(EventQueue& events, const std::function<void(const EventQueue::Event&)>& handle);

}  // namespace tzv
