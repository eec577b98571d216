#include "cli/run_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "cli/console_output.h"
#include "cli/output_files.h"
#include "cli/run_recorder.h"
#include "link/link_events.h"
#include "protocol/byte_text.h"
#include "recording/recording_reader.h"
#include "sim/virtual_device_group.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end of a run waits for the recording to be written: two
// seconds, or after an interrupt what is left of the first half second since,
// so that the whole end (the output's too) stays within about a second.
std::chrono::milliseconds RecordingFlushLimit(const Interruption& interruption) {
  if (!interruption.happened()) return std::chrono::seconds(2);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      interruption.at() + std::chrono::milliseconds(400) - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(400));
}

}  // namespace

std::optional<int> MakeRunBackend(const CliOptions& options, const PlatformHooks& platform,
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
    std::unique_ptr<RecordFile> file = platform.openRecordFile(options.record, error);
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
                     int status, bool reachedDevice, const Interruption& interruption) {
  recorder.End(status);
  // An interrupt ends the run within about a second, the recording's end too.
  // A run that stopped at its refusals leaves an earlier recording as it was.
  const std::string incomplete = recorder.Finish(RecordingFlushLimit(interruption), reachedDevice);
  if (!incomplete.empty()) {
    output.Err("tzv-flash: the recording " + options.record + " is incomplete: " + incomplete +
               '\n');
  }
}

namespace {

// How long Finish waits for a writer that was told to give up; one still in
// its write after that is let go.
constexpr auto kWriterGrace = std::chrono::milliseconds(500);

}  // namespace

struct RunRecorder::Shared {
  explicit Shared(std::unique_ptr<RecordFile> f) : file(std::move(f)) {}

  std::unique_ptr<RecordFile> file;  // written by the writer alone

  std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t queuedBytes = 0;
  bool writing = false;
  bool closing = false;
  bool writerEnded = false;
  std::uint64_t leftOut = 0;  // lines not queued: the file did not keep up
  bool failed = false;
  std::string failure;

  void WriteLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty() || closing; });
      if (lines.empty()) break;
      std::string batch;
      while (!lines.empty() && batch.size() < 256 * 1024) {
        batch += lines.front();
        lines.pop_front();
      }
      writing = true;
      lock.unlock();
      const bool written = file->Write(batch);
      lock.lock();
      writing = false;
      queuedBytes -= std::min(queuedBytes, batch.size());
      if (!written && !failed) {
        failed = true;
        failure = file->error();
        lines.clear();
        queuedBytes = 0;
      }
      changed.notify_all();
    }
    writerEnded = true;
    changed.notify_all();
  }
};

RunRecorder::RunRecorder(std::unique_ptr<RecordFile> file, std::string tool, std::string mode)
    : lines_(SystemTextToUtf8), shared_(std::make_shared<Shared>(std::move(file))) {
  const auto start = std::chrono::steady_clock::now();
  sinceStart_ = [start] { return std::chrono::steady_clock::now() - start; };
  Queue(lines_.Header(tool, mode));
  writer_ = std::thread([shared = shared_] { shared->WriteLoop(); });
}

RunRecorder::~RunRecorder() {
  Finish(std::chrono::milliseconds(0), false);
}

void RunRecorder::SetClock(std::function<std::chrono::steady_clock::duration()> sinceStart) {
  std::lock_guard lock(shared_->mutex);
  sinceStart_ = std::move(sinceStart);
}

std::uint64_t RunRecorder::NowMicros() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceStart_()).count());
}

LinkListener RunRecorder::Listener() {
  return [this](const LinkEvent& event) {
    if (std::optional<std::string> line = lines_.Event(event)) Queue(std::move(*line));
  };
}

void RunRecorder::Log(const std::string& path, const std::string& text) {
  Queue(lines_.Log(NowMicros(), path, text));
}

void RunRecorder::Outcome(const std::string& path, std::string_view status, int exitStatus) {
  Queue(lines_.Outcome(NowMicros(), path, status, exitStatus));
}

void RunRecorder::End(int exitStatus) {
  Queue(lines_.End(NowMicros(), exitStatus));
}

void RunRecorder::Queue(std::string line) {
  Shared& shared = *shared_;
  std::lock_guard lock(shared.mutex);
  if (shared.closing || shared.failed) return;
  if (shared.leftOut > 0 || shared.queuedBytes + line.size() > kMaxQueuedRecordingBytes) {
    // The update goes on; the recording ends here rather than take the
    // memory, or go on with a gap a replay would misread.
    ++shared.leftOut;
    return;
  }
  shared.queuedBytes += line.size();
  shared.lines.push_back(std::move(line));
  shared.changed.notify_all();
}

std::string RunRecorder::Finish(std::chrono::milliseconds limit, bool keep) {
  if (!writer_.joinable()) return {};
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  const bool drained =
      shared.changed.wait_for(lock, limit, [&] { return shared.lines.empty() && !shared.writing; });
  shared.closing = true;
  shared.changed.notify_all();
  if (!drained) {
    shared.lines.clear();
    shared.queuedBytes = 0;
    lock.unlock();
    shared.file->GiveUp();
    lock.lock();
  }
  // A file that heard GiveUp ends its write soon; one that cannot (Windows
  // XP's, in a pipe nobody empties) keeps its thread, which is
  // let go rather than wait for ever, and its file, which is then not kept.
  const bool ended =
      drained || shared.changed.wait_for(lock, kWriterGrace, [&] { return shared.writerEnded; });
  const bool failed = shared.failed;
  const std::string failure = shared.failure;
  const std::uint64_t leftOut = shared.leftOut;
  lock.unlock();
  std::string notKept;
  if (ended) {
    writer_.join();
    // A write that failed may have cut a line: such a file never replaces
    // an earlier one.
    if (keep && !failed && !shared.file->Keep())
      notKept = "it could not be put in place: " + shared.file->error();
    // Closed now: a file written beside its target that was not kept goes.
    shared.file.reset();
  } else {
    writer_.detach();
  }
  if (failed) return failure.empty() ? "it could not be written" : failure;
  if (!drained) return "it could not be written in time";
  if (leftOut > 0) {
    return "the disk or pipe could not keep up; the last " + std::to_string(leftOut) +
           " lines were left out";
  }
  return notKept;
}

std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%4lld.%06lld", static_cast<long long>(micros / 1'000'000),
                static_cast<long long>(micros % 1'000'000));
  std::string line = stamp;
  line += ' ';
  line += path;
  line += ' ';
  line += direction;
  if (!report.empty()) {
    line += ' ';
    line += SpacedHex(report);
  }
  return line;
}

LinkListener TraceListener(TraceSink trace) {
  return [trace = std::move(trace)](const LinkEvent& event) {
    if (event.kind == LinkEvent::Kind::Out || event.kind == LinkEvent::Kind::In) {
      trace(TraceLine(event.sinceStart, event.path, event.kind == LinkEvent::Kind::Out ? '>' : '<',
                      event.bytes));
    }
  };
}

RunStatus CheckReplay(RunContext& c, const HidDeviceInfo& device, RunStatus status) {
  if (!c.replay || status == RunStatus::Interrupted) return status;
  const std::optional<std::string> departure =
      c.replay->Departure(device.path, StatusName(status), ExitFor(status));
  if (!departure) return status;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return RunStatus::ReplayDiverged;
}

bool ReplayRunDeparted(RunContext& c, int exitStatus) {
  if (!c.replay || c.replayDiverged || c.interruption.happened()) return false;
  const std::optional<std::string> departure = c.replay->RunDeparture(exitStatus);
  if (!departure) return false;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return true;
}

int CheckReplayRun(RunContext& c, int exitStatus) {
  if (!ReplayRunDeparted(c, exitStatus)) return exitStatus;
  c.report.Result(nullptr, RunStatus::ReplayDiverged, ExitFor(RunStatus::ReplayDiverged), {}, 0);
  return ExitFor(RunStatus::ReplayDiverged);
}

std::optional<std::string> ReplayMisfit(const Recording& recording, const CliOptions& options) {
  if (options.mode == Mode::List || recording.mode.empty()) return std::nullopt;
  const std::string run = options.mode == Mode::Info       ? "info"
                          : options.target == TargetLoader ? "loader"
                                                           : "app";
  if (recording.mode == run) return std::nullopt;
  return options.replay + " line 1: the recorded run was --" + recording.mode + ", this one is --" +
         run;
}

}  // namespace tzv::cli
