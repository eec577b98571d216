// The devices a run talks to, and a replay's verdict on what they said.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/flash_command.h"
#include "cli/run_recorder.h"
#include "link/hid_backend.h"
#include "recording/recording_format.h"
#include "sim/replay_device.h"
#include "sim/virtual_device.h"
#include "sim/virtual_shift.h"
#include "update/run_status.h"

namespace tzv::cli {

// The devices a run talks to: a recording replayed (--replay), virtual devices
// (--simulate) or the system's; and around them, every report passing one
// place, the trace of -v and the recorder of --record.

struct RunBackend {
  // Before the backend: it goes last, once no listener of the link can call it.
  std::unique_ptr<RunRecorder> recorder;
  std::unique_ptr<HidBackend> backend;
  const ReplayDevice* replay = nullptr;
  // The virtual devices by path, for --sim-save.
  std::vector<std::pair<std::string, VirtualDevice*>> virtualDevices;
  // --sim-shift: the shift of boards that `backend` is.
  VirtualShift* shift = nullptr;
  // --sim-save with --sim-shift: set once a board's file could not be written.
  std::shared_ptr<std::atomic<bool>> shiftSaveFailed;
};

// Makes `made` for `options`. The exit status of a run that ends here (its
// line written: a recording that cannot be read or does not fit, no HID
// services, a --record file that cannot be opened), or none.
std::optional<int> MakeRunBackend(const CliOptions& options, const PlatformHooks& platform,
                                  ConsoleOutput& output, const BackendFactory& makeHardwareBackend,
                                  RunBackend& made);

// --record: the recording's end written once the run has its exit status,
// within about a second after an interrupt; kept only when the run reached a
// device. An incomplete recording is told.
void FinishRecording(RunRecorder& recorder, const CliOptions& options, ConsoleOutput& output,
                     int status, bool reachedDevice, const Interruption& interruption);

// --replay's verdict: whether a run departed from the recording it replays,
// told in a line that says where, and whether a recording fits the run at all.

// A run that departed from the recording on `device` ends as such, with a
// line that says where.
RunStatus CheckReplay(RunContext& c, const HidDeviceInfo& device, RunStatus status);

// Once the run has its exit status: whether it departed in what no device's
// result shows (a recorded device never taken up, another exit, a file cut
// short), with the line that says where.
bool ReplayRunDeparted(RunContext& c, int exitStatus);

// ... and its result, when it did.
int CheckReplayRun(RunContext& c, int exitStatus);

// A recording answers a run of its own kind only (--list reads any); nothing
// else can follow it. The reason, or none.
std::optional<std::string> ReplayMisfit(const Recording& recording, const CliOptions& options);

}  // namespace tzv::cli
