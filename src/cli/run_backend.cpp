#include "cli/run_backend.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "cli/replay_verdict.h"
#include "cli/report_trace.h"
#include "cli/sim_save.h"
#include "link/link_events.h"
#include "recording/recording_reader.h"
#include "sim/virtual_device_group.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end of a run waits for the recording to be written: two
// seconds, or after an interrupt what is left of the first half second since,
// so that the whole end (the output's too) stays within about a second.
std::chrono::milliseconds RecordingFlushLimit(const std::atomic<bool>& interrupted,
                                              const std::atomic<std::int64_t>& interruptedAt) {
  if (!interrupted.load()) return std::chrono::seconds(2);
  const Clock::time_point at{Clock::duration(interruptedAt.load())};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      at + std::chrono::milliseconds(400) - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(400));
}

}  // namespace

std::optional<int> MakeRunBackend(const CliOptions& options, const Console& console,
                                  ConsoleOutput& output, const BackendFactory& makeHardwareBackend,
                                  RunBackend& made) {
  std::unique_ptr<RunRecorder>& recorder = made.recorder;
  std::unique_ptr<HidBackend>& backend = made.backend;
  VirtualDeviceOptions sim = options.sim;
  // Kept only when saved: many boards of a large image would cost a lot.
  sim.keep = options.simSave.empty() ? ReceivedKeeping::Digest : ReceivedKeeping::Image;
  if (!options.replay.empty()) {
    RecordingRead read = ReadRecording(options.replay);
    if (!read.recording) {
      output.Err("tzv-flash: " + read.error + '\n');
      return kExitUsage;
    }
    if (const std::optional<std::string> misfit = ReplayMisfit(*read.recording, options)) {
      output.Err("tzv-flash: " + *misfit + '\n');
      return kExitUsage;
    }
    auto device = std::make_unique<ReplayDevice>(std::move(*read.recording), options.replay,
                                                 options.replaySpeed);
    made.replay = device.get();
    backend = std::move(device);
  } else if (options.simulate && options.simShift > 0) {
    VirtualShiftOptions shift;
    shift.boards = options.simShift;
    shift.ports = std::max(options.simPorts, 1u);
    shift.presentAtStart = options.simDevices;
    shift.board = BehavingBoard(sim);
    // The faults are one board's: the first unless --sim-faulty says which.
    shift.faults = sim;
    shift.faultyBoard = std::max(options.simFaulty, 1u);
    shift.swappedBoard = options.simSwap;
    shift.serialPrefix = options.simSerialPrefix;
    // The virtual operator pulls a board that went silent only once the
    // station has given up on it.
    shift.idle = options.timeout + std::chrono::milliseconds(500);
    if (!options.simSave.empty()) {
      // Each board's bytes, DIR/SERIAL.bin, as it is pulled; the folder made
      // now, for the window's shifts too.
      std::error_code ignored;
      std::filesystem::create_directories(PathFromSystemText(options.simSave), ignored);
      made.shiftSaveFailed = std::make_shared<std::atomic<bool>>(false);
      shift.pulled = [dir = options.simSave, failed = made.shiftSaveFailed](
                         const std::string& serial, std::vector<std::uint8_t> received) {
        if (!SaveBoardFile(dir, serial, received)) failed->store(true);
      };
    }
    auto shiftBackend = std::make_unique<VirtualShift>(shift);
    made.shift = shiftBackend.get();
    backend = std::move(shiftBackend);
  } else if (options.simulate && options.simDevices > 0) {
    auto group = std::make_unique<VirtualDeviceGroup>(options.simDevices, sim, options.simFaulty);
    for (std::size_t i = 0; i < group->size(); ++i) {
      VirtualDevice& device = group->device(i);
      for (const HidDeviceInfo& info : device.Enumerate()) {
        made.virtualDevices.emplace_back(info.path, &device);
      }
    }
    backend = std::move(group);
  } else if (options.simulate) {
    auto device = std::make_unique<VirtualDevice>(sim);
    made.virtualDevices.emplace_back(sim.identity.path, device.get());
    backend = std::move(device);
  } else {
    backend = makeHardwareBackend();
  }
  if (!backend) {
    output.Err("tzv-flash: the system's HID services cannot be reached\n");
    return kExitNoDevice;
  }
  if (!options.record.empty()) {
    // Found out now, before the device sees a command.
    std::string error;
    std::unique_ptr<RecordFile> file = console.openRecordFile
                                           ? console.openRecordFile(options.record, error)
                                           : OpenRecordFilePortable(options.record, error);
    if (!file) {
      output.Err("tzv-flash: cannot record to " + options.record + ": " + error + '\n');
      return kExitUsage;
    }
    const char* mode = options.mode == Mode::Info       ? "info"
                       : options.target == TargetLoader ? "loader"
                                                        : "app";
    recorder = std::make_unique<RunRecorder>(std::move(file),
                                             std::string("tzv-flash ") + TZV_VERSION, mode);
  }
  // Every report passes one place: the trace (-v) and the recording read it there.
  if (options.verbosity == Verbosity::Verbose || recorder) {
    auto observed = std::make_unique<ObservedBackend>(std::move(backend));
    if (options.verbosity == Verbosity::Verbose) {
      observed->AddListener(
          TraceListener([&output](const std::string& line) { output.Trace(line + '\n'); }));
    }
    if (recorder) {
      observed->AddListener(recorder->Listener());
      recorder->SetClock([&observed = *observed] { return observed.SinceStart(); });
    }
    backend = std::move(observed);
  }
  return std::nullopt;
}

void FinishRecording(RunRecorder& recorder, const CliOptions& options, ConsoleOutput& output,
                     int status, bool reachedDevice, const std::atomic<bool>& interrupted,
                     const std::atomic<std::int64_t>& interruptedAt) {
  recorder.End(status);
  // An interrupt ends the run within about a second, the recording's end too.
  // A run that stopped at its refusals leaves an earlier recording as it was.
  const std::string incomplete =
      recorder.Finish(RecordingFlushLimit(interrupted, interruptedAt), reachedDevice);
  if (!incomplete.empty()) {
    output.Err("tzv-flash: the recording " + options.record + " is incomplete: " + incomplete +
               '\n');
  }
}

}  // namespace tzv::cli
