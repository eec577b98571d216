#include "cli/info_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/no_choice.h"
#include "cli/replay_verdict.h"
#include "cli/wait_for_device.h"
#include "link/link_events.h"

namespace tzv::cli {
namespace {

// --info on one device: CmdVersion, and its ReplyVersion.
RunStatus AskVersion(RunContext& c, const HidDeviceInfo& device, std::string& version) {
  OpenResult opened = c.backend.Open(device.path);
  if (!opened.connection) {
    c.report.Log(&device, log_line::kPortError);
    c.report.Log(&device, "Error: Can't open " + device.path + ": " + opened.error + "!!!\r\n");
    return opened.busy ? RunStatus::Busy : RunStatus::NoDevice;
  }
  const std::shared_ptr<HidConnection> connection = std::move(opened.connection);
  std::string answered;
  std::thread asker([&c, connection, &answered] {
    OutReport command{};
    BuildCommand(command, CmdVersion);
    RunStatus status = RunStatus::WriteFailed;
    if (connection->Write(command, c.options.timeout) == WriteStatus::Done) {
      for (;;) {
        InReport reply{};
        const ReadResult read = connection->Read(reply);
        if (read.status == ReadStatus::Interrupted) {
          status = RunStatus::NotResponding;
          break;
        }
        if (read.status == ReadStatus::Lost) {
          status = RunStatus::Removed;
          break;
        }
        if (read.bytes == kInReportSize && reply[kReportIdOffset] == 0 &&
            reply[kCodeOffset] == ReplyVersion) {
          answered = VersionText(reply);
          status = RunStatus::Success;
          break;
        }
      }
    }
    c.events.PostEnded(0, status);
  });
  bool interrupted = false;
  std::optional<Clock::time_point> deadline = Clock::now() + c.options.timeout;
  RunStatus status = RunStatus::NotResponding;
  for (;;) {
    const std::optional<EventQueue::Event> event = c.events.Wait(deadline);
    if (!event || event->kind == EventQueue::Event::Interrupted) {
      interrupted = interrupted || (event && event->kind == EventQueue::Event::Interrupted);
      deadline.reset();
      connection->Interrupt();
      continue;
    }
    if (event->kind == EventQueue::Event::Ended) {
      status = event->status;
      break;
    }
  }
  asker.join();
  if (interrupted && status != RunStatus::Success) {
    c.output.Err("tzv-flash: interrupted\n");
    return RunStatus::Interrupted;
  }
  if (status == RunStatus::NotResponding) c.report.Log(&device, log_line::kNotResponding);
  if (status == RunStatus::Removed) c.report.Log(&device, log_line::kRemoved);
  if (status == RunStatus::WriteFailed) c.report.Log(&device, log_line::kWriteError);
  version = answered;
  return status;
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
