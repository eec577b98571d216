// The update engine: starts one update at a time and runs it on a worker
// thread that walks the conversation step by step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "link/device_link.h"
#include "protocol/update_protocol.h"
#include "update/update_conversation.h"
#include "update/update_job.h"
#include "update/update_owner.h"

namespace tzv {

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

  // Owner's thread. Asks the device's version through the same conversation,
  // with no image: the owner hears the text (VersionAnswered), or the lines
  // of what went wrong, and then the end, with no outcome line. While it
  // runs, activeUpdate() is TargetLoader, whose first question it is.
  StartResult AskVersion();

  UpdateTarget activeUpdate() const {
    const UpdateJob* job = activeJob_.load();
    return job ? job->target : TargetNone;
  }

  // The reply reader's routing of one complete read (any length): the table of
  // the protocol applied to the running update. Excludes the end sequence, so
  // no reply reaches a finished job or the next one.
  void RouteReply(std::span<const std::uint8_t> report);

  // The device left: the running update ends at once.
  void DeviceLost();

  // Ends a running update and waits for its worker. Afterwards nothing starts.
  void Shutdown();

  void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_.store(timeout); }

  // How the worker opens the image at the owner's path; the system's file by
  // default. Owner's thread, while no update runs.
  void SetImageOpener(ImageOpener open);

  UpdateJob loaderJob{TargetLoader};
  UpdateJob appJob{TargetApp};
  UpdateJob versionJob{TargetLoader, true};

 private:
  UpdateJob& JobFor(UpdateTarget target) { return target == TargetLoader ? loaderJob : appJob; }
  StartResult Start(UpdateJob& job);
  // The worker thread: the job's conversation, sending each report and
  // waiting for what the reader hands over.
  void RunWorker(UpdateJob& job, ImageOpener open);
  ReportAnswer Exchange(UpdateJob& job, const OutgoingReport& report);

  DeviceLink& link_;
  UpdateOwner& owner_;
  // The running job; null while idle. Claimed before its worker starts.
  std::atomic<UpdateJob*> activeJob_{nullptr};
  std::atomic<std::chrono::milliseconds> replyTimeout_{kReplyTimeout};
  ImageOpener imageOpener_ = &OpenImageFile;  // under threadMutex_

  std::mutex routeMutex_;  // routing a reply vs. the end of an update
  std::mutex threadMutex_;
  std::thread worker_;
  bool shutdown_ = false;  // under threadMutex_
};

}  // namespace tzv
