#include "update/update_engine.h"

#include <system_error>

namespace tzv {

UpdateEngine::UpdateEngine(DeviceLink& link, UpdateOwner& owner) : link_(link), owner_(owner) {
  link_.SetLostListener([this] { DeviceLost(); });
}

UpdateEngine::~UpdateEngine() {
  link_.SetLostListener(nullptr);
  Shutdown();
}

UpdateEngine::StartResult UpdateEngine::StartUpdate(UpdateTarget target) {
  if (target != TargetLoader && target != TargetApp) return StartResult::NoTarget;
  return Start(JobFor(target));
}

UpdateEngine::StartResult UpdateEngine::AskVersion() {
  return Start(versionJob);
}

UpdateEngine::StartResult UpdateEngine::Start(UpdateJob& job) {
  if (!link_.connected()) {
    std::string openFailure;
    if (link_.FindDevice(&openFailure) == 0) {
      owner_.AppendLog(log_line::kPortError);
      if (!openFailure.empty()) {
        owner_.AppendLog(openFailure);
        owner_.FailureReason(FailureWords(openFailure));
      }
    }
    if (!link_.connected()) return StartResult::NoDevice;
  }

  if (job.step.load() != StepOpen || activeJob_.load() != nullptr) return StartResult::Busy;
  {
    // A fresh hand-over for this update, ready before the reader can route to it.
    std::lock_guard lock(job.mutex);
    job.awaitingReply = false;
    job.signalled = false;
    job.fault = JobFault::None;
  }

  std::lock_guard threadLock(threadMutex_);
  if (shutdown_) return StartResult::NoThread;
  // Claimed here, before the worker runs, so a second start is refused at once.
  UpdateJob* idle = nullptr;
  if (!activeJob_.compare_exchange_strong(idle, &job)) return StartResult::Busy;
  // The previous worker has passed its end sequence; this only reaps it.
  if (worker_.joinable()) worker_.join();
  try {
    worker_ = std::thread([this, &job, open = imageOpener_] { RunWorker(job, open); });
  } catch (const std::system_error&) {
    activeJob_.store(nullptr);
    return StartResult::NoThread;
  }
  return StartResult::Started;
}

void UpdateEngine::RouteReply(std::span<const std::uint8_t> report) {
  std::lock_guard lock(routeMutex_);
  UpdateJob* const job = activeJob_.load();
  if (job && HandReply(owner_, *job, report)) job->replyEvent.notify_one();
}

namespace {
void Fault(UpdateJob& job, JobFault fault) {
  {
    std::lock_guard lock(job.mutex);
    if (job.fault == JobFault::None) job.fault = fault;
  }
  job.replyEvent.notify_one();
}
}  // namespace

void UpdateEngine::SetImageOpener(ImageOpener open) {
  std::lock_guard lock(threadMutex_);
  imageOpener_ = std::move(open);
}

void UpdateEngine::DeviceLost() {
  std::lock_guard lock(routeMutex_);
  if (UpdateJob* const job = activeJob_.load()) Fault(*job, JobFault::Removed);
}

void UpdateEngine::Shutdown() {
  {
    std::lock_guard lock(threadMutex_);
    shutdown_ = true;
  }
  {
    std::lock_guard lock(routeMutex_);
    if (UpdateJob* const job = activeJob_.load()) Fault(*job, JobFault::Cancelled);
  }
  // Ends a write the worker may be blocked in; the link is not used again.
  link_.Shutdown();
  std::lock_guard lock(threadMutex_);
  if (worker_.joinable()) worker_.join();
}

}  // namespace tzv
