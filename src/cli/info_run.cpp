#include "cli/info_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/no_choice.h"
#include "cli/replay_verdict.h"
#include "cli/wait_for_device.h"
#include "link/link_events.h"
#include "update/update_owner.h"
#include "update/update_session.h"

namespace tzv::cli {
namespace {

// --info on one device: CmdVersion and its ReplyVersion, asked through the
// update engine's own conversation, worker and reader.
RunStatus AskVersion(RunContext& c, const HidDeviceInfo& device, std::string& version) {
  // The question's lines, its answer and its end, handed to this thread.
  class VersionOwner : public UpdateOwner {
   public:
    explicit VersionOwner(EventQueue& events) : events_(events) {}
    void AppendLog(std::string text) override { events_.PostLog(0, std::move(text)); }
    std::string ImagePath() override { return {}; }
    void SetProgressRange(std::uint32_t, std::uint32_t) override {}
    void SetProgressPos(std::uint32_t) override {}
    void VersionAnswered(std::string text) override {
      std::lock_guard lock(mutex_);
      answered_ = std::move(text);
    }
    void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
      events_.PostEnded(0, StatusOf(outcome));
    }
    std::string answered() {
      std::lock_guard lock(mutex_);
      return answered_;
    }

   private:
    EventQueue& events_;
    std::mutex mutex_;
    std::string answered_;  // under mutex_
  };
  VersionOwner owner(c.events);
  UpdateSession session(c.backend, owner);
  session.SetReplyTimeout(c.options.timeout);
  session.link.RestrictToDevice(device);
  // No monitor: a removal shows as the reader's failed read.
  session.reader.StartReplyReader();
  std::optional<RunStatus> status;
  switch (session.engine.AskVersion()) {
    case UpdateEngine::StartResult::Started:
      break;
    case UpdateEngine::StartResult::NoDevice:
      status = NotOpenedStatus(session.link);
      break;
    default:
      status = RunStatus::WriteFailed;
      break;
  }
  // Until the end; after a start that failed, only the port line and its
  // reason, already queued.
  bool interrupted = false;
  for (;;) {
    const std::optional<EventQueue::Event> event =
        c.events.Wait(status ? std::optional(Clock::now()) : std::nullopt);
    if (!event) break;
    if (event->kind == EventQueue::Event::Interrupted) {
      interrupted = true;
      // Ends the question at once: the engine's end comes through the queue.
      if (!status) session.Shutdown();
    } else if (event->kind == EventQueue::Event::Log) {
      c.report.Log(&device, event->text);
    } else if (event->kind == EventQueue::Event::Ended) {
      status = event->status;
      break;
    }
  }
  session.Shutdown();
  if (interrupted && *status != RunStatus::Success) {
    if (*status == RunStatus::Busy || *status == RunStatus::NoDevice) {
      // Not asked at all: the next device's question sees the interrupt.
      c.events.PostInterrupt();
      return *status;
    }
    c.output.Err("tzv-flash: interrupted\n");
    return RunStatus::Interrupted;
  }
  version = owner.answered();
  return *status;
}

}  // namespace

int RunInfo(RunContext& c) {
  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, {});
  c.reachedDevice = true;
  c.report.SetSeveralDevices(c.options.all || choice->devices.size() > 1);
  int exitStatus = kExitSuccess;
  for (const HidDeviceInfo& device : choice->devices) {
    c.report.Device(device);
    const Clock::time_point start = Clock::now();
    std::string version;
    const RunStatus status = CheckReplay(c, device, AskVersion(c, device, version));
    exitStatus = std::max<int>(exitStatus, ExitFor(status));
    if (status == RunStatus::Success) {
      c.report.Version(device, version);
    } else {
      c.report.Result(&device, status, ExitFor(status), {}, SecondsSince(start));
    }
    if (status == RunStatus::Interrupted) break;
  }
  c.report.Flush(choice->devices);
  c.output.Flush();
  // The version is what was asked for: unprinted, it is no success.
  if (exitStatus == kExitSuccess && c.output.outFailed()) return kExitUpdateFailed;
  return exitStatus;
}

}  // namespace tzv::cli
