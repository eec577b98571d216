// The update engine: starts one update at a time and runs it on a worker
// thread that walks the conversation step by step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "link/device_link.h"
#include "protocol/update_protocol.h"
#include "update/update_owner.h"

namespace tzv {

// Something other than a reply that ends the wait of a running update.
enum class JobFault {
  None,
  Removed,    // the device left
  Cancelled,  // the owner is closing
};

// One record per target. The reply reader stores the next step and signals
// `replyEvent`; the worker waits on it and reads the step.
struct UpdateJob {
  explicit UpdateJob(UpdateTarget t) : target(t) {}

  const UpdateTarget target;
  std::atomic<UpdateStep> step{StepOpen};  // StepOpen while idle

  std::mutex mutex;  // guards the hand-over below
  std::condition_variable replyEvent;
  // Set by the worker before each report it sends, cleared once a reply is
  // taken or the wait ends: a reply that comes while no report of this
  // update awaits one (a late answer to an update already over) is dropped.
  bool awaitingReply = false;
  bool signalled = false;
  JobFault fault = JobFault::None;
  InReport reply{};  // the report that set `step`; holds the boot loader's version text

  std::uint32_t blockCount = 0;  // worker only
};

class UpdateEngine {
 public:
  enum class StartResult { Started, NoDevice, Busy, NoThread, NoTarget };

  UpdateEngine(DeviceLink& link, UpdateOwner& owner);
  ~UpdateEngine();
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // Owner's thread. Opens the link if needed, refuses while an update runs,
  // and starts the target's worker.
  StartResult StartUpdate(UpdateTarget target);

  UpdateTarget activeUpdate() const { return activeUpdate_.load(); }

  // The reply reader's routing of one complete read (any length): the table of
  // the protocol applied to the running update. Excludes the end sequence, so
  // no reply reaches a finished job or the next one.
  void RouteReply(std::span<const std::uint8_t> report);

  // The device left: the running update ends at once.
  void DeviceLost();

  // Ends a running update and waits for its worker. Afterwards nothing starts.
  void Shutdown();

  void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_.store(timeout); }

  UpdateJob loaderJob{TargetLoader};
  UpdateJob appJob{TargetApp};

 private:
  UpdateJob& JobFor(UpdateTarget target) { return target == TargetLoader ? loaderJob : appJob; }
  void Signal(UpdateJob& job, UpdateStep step, std::span<const std::uint8_t> report);
  static bool AwaitsReply(UpdateJob& job);
  void LoaderUpdateWorker();
  void AppUpdateWorker();

  DeviceLink& link_;
  UpdateOwner& owner_;
  std::atomic<UpdateTarget> activeUpdate_{TargetNone};
  std::atomic<std::chrono::milliseconds> replyTimeout_{kReplyTimeout};

  std::mutex routeMutex_;  // routing a reply vs. the end of an update
  std::mutex threadMutex_;
  std::thread worker_;
  bool shutdown_ = false;  // under threadMutex_

  friend class UpdateWorker;
};

}  // namespace tzv
