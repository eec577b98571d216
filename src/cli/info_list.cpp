#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "cli/flash_run.h"
#include "cli/run_backend.h"
#include "link/link_events.h"
#include "update/queued_update.h"

namespace tzv::cli {
namespace {

// --info on one device: CmdVersion and its ReplyVersion, asked through the
// update engine's own conversation, worker and reader.
RunStatus AskVersion(RunContext& c, const HidDeviceInfo& device, std::string& version) {
  // The question's lines, its answer and its end, handed to this thread.
  QueuedUpdate update(c.backend, c.events, 0, device, {}, c.options.timeout);
  // No monitor: a removal shows as the reader's failed read.
  update.ReadReplies();
  const UpdateEngine::StartResult started = update.AskVersion();
  // After a start that failed, only the port line and its reason come before the end.
  if (started != UpdateEngine::StartResult::Started) update.EndUnstarted(started);
  bool interrupted = false;
  RunStatus status = RunStatus::Success;
  for (;;) {
    const std::optional<EventQueue::Event> event = c.events.Wait(std::nullopt);
    if (!event) continue;
    if (event->kind == EventQueue::Event::Interrupted) {
      interrupted = true;
      // Ends the question at once: the engine's end comes through the queue.
      update.Shutdown();
    } else if (event->kind == EventQueue::Event::Log) {
      c.report.Log(&device, event->text);
    } else if (event->kind == EventQueue::Event::Ended) {
      status = event->status;
      break;
    }
  }
  update.Shutdown();
  if (interrupted && status != RunStatus::Success) {
    if (status == RunStatus::Busy || status == RunStatus::NoDevice) {
      // Not asked at all: the next device's question sees the interrupt.
      c.events.PostInterrupt();
      return status;
    }
    c.output.Err("tzv-flash: interrupted\n");
    return RunStatus::Interrupted;
  }
  version = update.versionAnswered();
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

int RunList(RunContext& c) {
  CliOptions every = c.options;
  every.all = true;  // --device and --serial still narrow the list
  TellPortsNoHubHas(c);
  const DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), every);
  for (const HidDeviceInfo& device : choice.devices) c.report.Device(device);
  c.reachedDevice = !choice.devices.empty();
  if (choice.devices.empty()) {
    c.output.Err("tzv-flash: no device " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                 Hex4(kVersionNumber) + " found\n");
    return kExitNoDevice;
  }
  c.output.Flush();
  return c.output.outFailed() ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace tzv::cli
