// Writing one image into a list of devices at once, each with its own update,
// for whichever front end shows it (tzv-flash --all, or several devices
// named): driven from the owner's thread by the queue's events and a clock's
// ticks, telling a listener on that same thread what each device did.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "update/event_queue.h"
#include "update/memory_image.h"
#include "update/queued_update.h"
#include "update/run_status.h"
#include "update/update_owner.h"

namespace tzv {

using UpdatesClock = std::function<std::chrono::steady_clock::time_point()>;

struct SeveralUpdatesSettings {
  UpdateTarget target = TargetApp;
  std::string imagePath;  // as the operator gave it; what each update is told
  std::chrono::milliseconds replyTimeout = kReplyTimeout;
  // What every device gets instead of the file's bytes; null: the file's.
  ImageBytes bytes = nullptr;
};

// How one device's update ended.
struct DeviceEnd {
  RunStatus status = RunStatus::Success;
  // The update started: the device may have been sent a command.
  bool started = false;
  // The bytes the update read and wrote, once it read the image.
  std::optional<ImageDigest> digest;
  double seconds = 0;   // from its start, on the engine's clock
  std::string version;  // the boot loader's version as last heard, if any
  std::string reason;   // the first error's words, if any
};

class SeveralUpdatesListener {
 public:
  virtual ~SeveralUpdatesListener() = default;
  // One of device `index`'s lines, in order.
  virtual void Log(std::size_t index, const std::string& text) = 0;
  // The block being sent, at most once a tick, a line or an end.
  virtual void Progress(std::size_t index, std::uint32_t position, std::uint32_t total) = 0;
  // Once per device, after its last line and progress.
  virtual void Ended(std::size_t index, const DeviceEnd& end) = 0;
  // The interrupt was heard: every update still running is ended now.
  virtual void Interrupted() = 0;
};

class SeveralUpdates {
 public:
  // `devices` are the queue's runs 0, 1, ...; `clock` times the updates.
  SeveralUpdates(SeveralUpdatesSettings settings, HidBackend& backend, EventQueue& events,
                 const std::vector<HidDeviceInfo>& devices, SeveralUpdatesListener& listener,
                 UpdatesClock clock);
  ~SeveralUpdates();
  SeveralUpdates(const SeveralUpdates&) = delete;
  SeveralUpdates& operator=(const SeveralUpdates&) = delete;

  // Starts every device's update, in their order; one that cannot start
  // ends through the queue.
  void Begin();
  // One event of the queue: a device's notice, line, progress or end, or
  // the operator's interrupt.
  void Handle(const EventQueue::Event& event);
  // The clock's tick: the progress of each device still being written.
  void Tick();
  // Every update still running is ended now, as interrupted.
  void Interrupt();
  // Joins every update's threads.
  void End();

  // Every device's update has ended.
  bool done() const;
  std::size_t size() const { return runs_.size(); }
  // The blocks sent and to send, over every device, as the ticks had them.
  struct Blocks {
    std::uint64_t position = 0;
    std::uint64_t total = 0;
  };
  Blocks blocks() const;

 private:
  struct Run {
    std::unique_ptr<QueuedUpdate> update;
    bool started = false;
    bool ended = false;
    std::chrono::steady_clock::time_point begun;
  };

  void Tell(std::size_t index, Run& run);
  void Finish(std::size_t index, RunStatus status, std::string version, std::string reason);

  const SeveralUpdatesSettings settings_;
  EventQueue& events_;
  SeveralUpdatesListener& listener_;
  const UpdatesClock clock_;
  std::vector<Run> runs_;
  bool interrupted_ = false;
};

}  // namespace tzv
