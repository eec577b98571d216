#include "cli/flash_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/console_output.h"
#include "cli/device_choice.h"
#include "cli/event_queue.h"
#include "cli/image_check.h"
#include "cli/progress_bar.h"
#include "cli/report_trace.h"
#include "cli/run_recorder.h"
#include "cli/run_report.h"
#include "link/device_link.h"
#include "link/link_events.h"
#include "sim/recording.h"
#include "sim/replay_device.h"
#include "sim/virtual_device.h"
#include "sim/virtual_device_group.h"
#include "update/image_file.h"
#include "update/update_session.h"

namespace tzv::cli {
namespace {

using Clock = std::chrono::steady_clock;
// The bar and the progress events: at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An update's owner that hands everything to the main thread and never waits
// for it. The progress is only stored; the main thread shows it at its pace.
class QueuedOwner : public UpdateOwner {
 public:
  QueuedOwner(EventQueue& events, std::size_t index, std::string image)
      : events_(events), index_(index), image_(std::move(image)) {}

  void AppendLog(std::string text) override { events_.PostLog(index_, std::move(text)); }
  std::string ImagePath() override { return image_; }
  void SetProgressRange(std::uint32_t, std::uint32_t high) override {
    position_.store(0);
    total_.store(high);
  }
  void SetProgressPos(std::uint32_t position) override {
    // The bar goes back to 0 when an update succeeds; the last block stays.
    if (position != 0) position_.store(position);
  }
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    events_.PostEnded(index_, StatusOf(outcome));
  }

  std::uint32_t position() const { return position_.load(); }
  std::uint32_t total() const { return total_.load(); }

 private:
  EventQueue& events_;
  const std::size_t index_;
  const std::string image_;
  std::atomic<std::uint32_t> position_{0};
  std::atomic<std::uint32_t> total_{0};
};

struct DeviceRun {
  HidDeviceInfo device;
  std::unique_ptr<QueuedOwner> owner;
  std::unique_ptr<UpdateSession> session;  // after the owner: goes first
  std::optional<RunStatus> status;
  Clock::time_point started = Clock::now();
  std::uint32_t shownBlock = 0;
};

struct Context {
  const CliOptions& options;
  const Console& console;
  ConsoleOutput& output;
  RunReport& report;
  HidBackend& backend;
  EventQueue events;
  const ReplayDevice* replay = nullptr;  // --replay
};

// --replay: a run that departed from the recording ends as such, with a line
// that says where.
RunStatus CheckReplay(Context& c, const HidDeviceInfo& device, RunStatus status) {
  if (!c.replay || status == RunStatus::Interrupted) return status;
  const std::optional<std::string> departure = c.replay->Departure(device.path, StatusName(status));
  if (!departure) return status;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  return RunStatus::ReplayDiverged;
}

std::size_t Columns(const Console& console) {
  const std::size_t columns = console.terminalColumns ? console.terminalColumns() : 0;
  return columns == 0 ? 80 : columns;
}

std::shared_ptr<void> WatchInterrupts(Context& c) {
  if (!c.console.watchInterrupts) return nullptr;
  return c.console.watchInterrupts([&events = c.events] { events.PostInterrupt(); });
}

// The devices to use, waiting for them with --wait. Nothing when the operator
// interrupted the wait.
std::optional<DeviceChoice> Choose(Context& c) {
  DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), c.options);
  if (choice.verdict != DeviceChoice::NoDevice || !c.options.wait) return choice;
  std::optional<Clock::time_point> deadline;
  if (c.options.waitLimit) deadline = Clock::now() + *c.options.waitLimit;
  const std::unique_ptr<DeviceMonitor> monitor = c.backend.StartMonitor(
      [&events = c.events](DeviceNotice notice) { events.PostNotice(0, std::move(notice)); });
  c.output.Err("Waiting for the device to be plugged in...\n");
  for (;;) {
    // Notices wake the wait at once; a look every second covers a system
    // that gives none.
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    if (deadline) next = std::min(next, *deadline);
    const std::optional<EventQueue::Event> event = c.events.Wait(next);
    if (event && event->kind == EventQueue::Event::Interrupted) return std::nullopt;
    choice = ChooseDevices(c.backend.Enumerate(), c.options);
    if (choice.verdict != DeviceChoice::NoDevice) return choice;
    if (deadline && Clock::now() >= *deadline) return choice;
  }
}

void ExplainAmbiguity(Context& c, const std::vector<HidDeviceInfo>& candidates) {
  std::string text = "tzv-flash: " + std::to_string(candidates.size()) +
                     " devices match and nothing chose one; nothing was written.\n"
                     "Choose one with --device PATH or --serial S, or write every one with "
                     "--all:\n";
  for (const HidDeviceInfo& device : candidates) {
    text += "  " + device.path;
    if (!device.serialNumber.empty()) text += "  serial " + EscapeDeviceText(device.serialNumber);
    text += '\n';
  }
  c.output.Err(text);
}

// Refusals before any device is chosen; the status is also the exit status.
int NoChoice(Context& c, const std::optional<DeviceChoice>& choice, const ImageFacts& image) {
  if (!choice) {
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitNoDevice, image, 0);
    return kExitNoDevice;
  }
  if (choice->verdict == DeviceChoice::Ambiguous) {
    ExplainAmbiguity(c, choice->devices);
    c.report.Ambiguous(choice->devices, image);
    return kExitChoice;
  }
  c.report.Log(nullptr, log_line::kPortError);
  // A --device that names some other device: say what is there.
  if (const std::optional<HidDeviceInfo> other =
          OtherDeviceAtPath(c.backend.Enumerate(), c.options)) {
    c.report.Log(nullptr, "Error: " + other->path + " is " + Hex4(other->vendorId) + ':' +
                              Hex4(other->productId) + " version " + Hex4(other->versionNumber) +
                              ", not " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                              Hex4(kVersionNumber) + "!!!\r\n");
  }
  c.report.Result(nullptr, RunStatus::NoDevice, kExitNoDevice, image, 0);
  return kExitNoDevice;
}

class FlashRun {
 public:
  FlashRun(Context& c, ImageFacts image) : c_(c), image_(std::move(image)) {}

  int Run(const std::vector<HidDeviceInfo>& devices) {
    c_.report.SetSeveralDevices(devices.size() > 1);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      DeviceRun& run = runs_.emplace_back();
      run.device = devices[i];
      run.owner = std::make_unique<QueuedOwner>(c_.events, i, c_.options.image);
      run.session = std::make_unique<UpdateSession>(c_.backend, *run.owner);
      run.session->SetReplyTimeout(c_.options.timeout);
      run.session->link.RestrictToPath(run.device.path);
      c_.report.Device(run.device);
    }
    for (std::size_t i = 0; i < runs_.size(); ++i) Start(i);
    Follow();
    for (DeviceRun& run : runs_) run.session->Shutdown();
    c_.output.ClearBar();
    return Summary();
  }

 private:
  void Start(std::size_t index) {
    DeviceRun& run = runs_[index];
    run.session->Start([&events = c_.events, index](DeviceNotice notice) {
      events.PostNotice(index, std::move(notice));
    });
    run.started = Clock::now();
    switch (run.session->engine.StartUpdate(c_.options.target)) {
      case UpdateEngine::StartResult::Started:
        break;
      case UpdateEngine::StartResult::NoDevice:
        // Queued behind the port line and its reason, which are queued too.
        c_.events.PostEnded(
            index, run.session->link.heldElsewhere() ? RunStatus::Busy : RunStatus::NoDevice);
        break;
      default:
        c_.events.PostEnded(index, RunStatus::WriteFailed);
        break;
    }
  }

  // Every update ends (a reply, a removal, the reply timeout or the
  // operator's interrupt), so does this.
  void Follow() {
    Clock::time_point nextTick = Clock::now() + kProgressInterval;
    while (unfinished_ > 0) {
      const std::optional<EventQueue::Event> event = c_.events.Wait(nextTick);
      if (Clock::now() >= nextTick) {
        ShowProgress();
        nextTick = Clock::now() + kProgressInterval;
      }
      if (!event) continue;
      if (event->kind == EventQueue::Event::Interrupted) {
        Interrupt();
        continue;
      }
      Handle(*event);
    }
  }

  void Handle(const EventQueue::Event& event) {
    if (event.device >= runs_.size()) return;
    DeviceRun& run = runs_[event.device];
    switch (event.kind) {
      case EventQueue::Event::Notice:
        if (!interrupted_)
          run.session->link.HandleDeviceChange(event.notice.eventType, &event.notice);
        break;
      case EventQueue::Event::Log:
        ShowProgressOf(run);  // the blocks sent so far come before the line that follows them
        c_.report.Log(&run.device, event.text);
        break;
      case EventQueue::Event::Ended:
        Finish(run, event.status);
        break;
      case EventQueue::Event::Interrupted:
        break;
    }
  }

  void Interrupt() {
    if (interrupted_) return;
    interrupted_ = true;
    c_.output.Err("tzv-flash: interrupted\n");
    // Each shutdown aborts its update and joins the worker, whose last lines
    // and end are queued by the time it returns.
    for (DeviceRun& run : runs_) {
      if (!run.status) run.session->Shutdown();
    }
    while (const std::optional<EventQueue::Event> event = c_.events.Wait(Clock::now())) {
      if (event->kind != EventQueue::Event::Interrupted) Handle(*event);
    }
    for (DeviceRun& run : runs_) {
      if (!run.status) Finish(run, RunStatus::Interrupted);
    }
  }

  void Finish(DeviceRun& run, RunStatus status) {
    if (run.status) return;
    if (status == RunStatus::Success && !StillTheImageLookedAt()) {
      // The device took bytes read after the look, maybe from both versions.
      c_.report.Log(&run.device, ImageChangedLine(c_.options.image));
      status = RunStatus::WriteFailed;
    }
    status = CheckReplay(c_, run.device, status);
    run.status = status;
    --unfinished_;
    ShowProgressOf(run);
    c_.report.Result(&run.device, status, ExitFor(status), image_, SecondsSince(run.started));
  }

  // The image still holds the bytes whose length and sha256 the results give.
  bool StillTheImageLookedAt() const {
    const ImageFacts now = c_.console.checkImage ? c_.console.checkImage(c_.options.image)
                                                 : CheckImagePortable(c_.options.image);
    return now.usable && now.bytes == image_.bytes && now.sha256 == image_.sha256;
  }

  void ShowProgressOf(DeviceRun& run) {
    const std::uint32_t position = run.owner->position();
    const std::uint32_t total = run.owner->total();
    if (total == 0 || position == run.shownBlock) return;
    run.shownBlock = position;
    c_.report.Progress(run.device, position, total);
  }

  void ShowProgress() {
    std::uint64_t position = 0;
    std::uint64_t total = 0;
    for (DeviceRun& run : runs_) {
      if (!run.status) ShowProgressOf(run);
      position += run.owner->position();
      total += run.owner->total();
    }
    const bool bar = c_.console.errIsTerminal && c_.options.verbosity == Verbosity::Normal;
    if (!bar || total == 0 || total > UINT32_MAX) return;
    const std::string prefix =
        runs_.size() > 1 ? std::to_string(runs_.size()) + " devices " : std::string();
    const std::size_t columns = Columns(c_.console);
    if (columns <= prefix.size() + 1) return;
    const std::string line =
        FittedProgressLine(static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(total),
                           columns - prefix.size());
    if (!line.empty()) c_.output.Bar(prefix + line);
  }

  int Summary() {
    std::vector<HidDeviceInfo> order;
    for (const DeviceRun& run : runs_) order.push_back(run.device);
    c_.report.Flush(order);
    int status = kExitSuccess;
    std::size_t written = 0;
    std::string failures;
    for (const DeviceRun& run : runs_) {
      const RunStatus outcome = run.status.value_or(RunStatus::Interrupted);
      status = std::max<int>(status, ExitFor(outcome));
      if (outcome == RunStatus::Success) {
        ++written;
      } else {
        failures += "tzv-flash: " + DeviceLabel(run.device) + ": " +
                    std::string(StatusName(outcome)) + '\n';
      }
    }
    if (runs_.size() > 1 && c_.options.verbosity == Verbosity::Normal && !c_.options.json) {
      c_.output.Err(failures + "tzv-flash: " + std::to_string(written) + " of " +
                    std::to_string(runs_.size()) + " devices written\n");
    }
    return status;
  }

  Context& c_;
  const ImageFacts image_;
  std::vector<DeviceRun> runs_;
  std::size_t unfinished_ = 0;
  bool interrupted_ = false;

 public:
  // Set before Run starts the updates.
  void Expect(std::size_t count) {
    runs_.reserve(count);
    unfinished_ = count;
  }
};

int RunFlash(Context& c) {
  // The image is looked at before any device is touched.
  ImageFacts image = c.console.checkImage ? c.console.checkImage(c.options.image)
                                          : CheckImagePortable(c.options.image);
  if (!image.usable || image.tooLarge) {
    c.report.Log(nullptr, c.options.target == TargetLoader ? log_line::kLoaderFileError
                                                           : log_line::kAppFileError);
    c.report.Log(nullptr, image.tooLarge ? std::string(log_line::kTooLarge)
                                         : ImageOpenFailureLine(c.options.image, image.reason));
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }

  // Released after the sessions: their threads start with the interrupt blocked.
  const std::shared_ptr<void> interruptWatch = WatchInterrupts(c);
  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, image);
  FlashRun run(c, std::move(image));
  run.Expect(choice->devices.size());
  return run.Run(choice->devices);
}

int RunList(Context& c) {
  CliOptions every = c.options;
  every.all = true;  // --device and --serial still narrow the list
  const DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), every);
  for (const HidDeviceInfo& device : choice.devices) c.report.Device(device);
  if (choice.devices.empty()) {
    c.output.Err("tzv-flash: no device " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                 Hex4(kVersionNumber) + " found\n");
    return kExitNoDevice;
  }
  return c.output.outFailed() ? kExitUpdateFailed : kExitSuccess;
}

// --info on one device: CmdVersion, and its ReplyVersion.
RunStatus AskVersion(Context& c, const HidDeviceInfo& device, std::string& version) {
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

int RunInfo(Context& c) {
  const std::shared_ptr<void> interruptWatch = WatchInterrupts(c);
  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, {});
  c.report.SetSeveralDevices(choice->devices.size() > 1);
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
  // The version is what was asked for: unprinted, it is no success.
  if (exitStatus == kExitSuccess && c.output.outFailed()) return kExitUpdateFailed;
  return exitStatus;
}

// How long the end of a run waits for the recording to be written.
constexpr std::chrono::seconds kRecordingFlushLimit{2};

int RunMode(Context& context, VirtualDevice* firstVirtualDevice);

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, Console console,
                   const BackendFactory& makeHardwareBackend) {
  ConsoleOutput output(console.out, console.err);
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) {
    output.Err("tzv-flash: " + parsed.error + "\nTry 'tzv-flash --help' for more information.\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed.options;
  if (options.mode == Mode::Help || options.mode == Mode::Version) {
    output.Out(options.mode == Mode::Help ? UsageText()
                                          : std::string("tzv-flash ") + TZV_VERSION + '\n');
    return output.outFailed() ? kExitUpdateFailed : kExitSuccess;
  }

  // Before the backend: it goes last, once no listener of the link can call it.
  std::unique_ptr<RunRecorder> recorder;
  std::unique_ptr<HidBackend> backend;
  VirtualDevice* firstVirtualDevice = nullptr;
  const ReplayDevice* replay = nullptr;
  if (!options.replay.empty()) {
    RecordingRead read = ReadRecording(options.replay);
    if (!read.recording) {
      output.Err("tzv-flash: " + read.error + '\n');
      return kExitUsage;
    }
    auto device = std::make_unique<ReplayDevice>(std::move(*read.recording), options.replay,
                                                 options.replaySpeed);
    replay = device.get();
    backend = std::move(device);
  } else if (options.simulate && options.simDevices > 0) {
    auto group =
        std::make_unique<VirtualDeviceGroup>(options.simDevices, options.sim, options.simFaulty);
    firstVirtualDevice = &group->device(0);
    backend = std::move(group);
  } else if (options.simulate) {
    auto device = std::make_unique<VirtualDevice>(options.sim);
    firstVirtualDevice = device.get();
    backend = std::move(device);
  } else {
    backend = makeHardwareBackend();
  }
  if (!backend) {
    output.Err("tzv-flash: the system's HID services cannot be reached\n");
    return kExitNoDevice;
  }
  if (!options.record.empty()) {
    std::error_code same;
    if (!options.replay.empty() &&
        std::filesystem::equivalent(options.record, options.replay, same)) {
      output.Err("tzv-flash: --record and --replay name the same file\n");
      return kExitUsage;
    }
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
          TraceListener([&output](const std::string& line) { output.Err(line + '\n'); }));
    }
    if (recorder) {
      observed->AddListener(recorder->Listener());
      recorder->SetClock([&backend = *observed] { return backend.SinceStart(); });
    }
    backend = std::move(observed);
  }

  RunReport report(output, options);
  report.SetRecorder(recorder.get());
  Context context{options, console, output, report, *backend, {}, replay};
  const int status = RunMode(context, firstVirtualDevice);
  if (recorder) {
    recorder->End(status);
    const std::string incomplete = recorder->Finish(kRecordingFlushLimit);
    if (!incomplete.empty()) {
      output.Err("tzv-flash: the recording " + options.record + " is incomplete: " + incomplete +
                 '\n');
    }
  }
  return status;
}

namespace {

int RunMode(Context& context, VirtualDevice* firstVirtualDevice) {
  const CliOptions& options = context.options;
  ConsoleOutput& output = context.output;
  if (options.mode == Mode::List) return RunList(context);
  if (options.mode == Mode::Info) return RunInfo(context);

  if (!options.simSave.empty()) {
    // Opening a FIFO or a device node to write would wait or act on it.
    std::error_code error;
    const auto kind = std::filesystem::status(options.simSave, error).type();
    if (kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::regular) {
      output.Err("tzv-flash: --sim-save " + options.simSave + ": not a regular file\n");
      return kExitUsage;
    }
    // Found out now, before the device sees a command, rather than after the write.
    if (!std::ofstream(options.simSave, std::ios::binary | std::ios::app)) {
      output.Err("tzv-flash: cannot write " + options.simSave + '\n');
      return kExitUsage;
    }
  }
  const int status = RunFlash(context);
  if (firstVirtualDevice && !options.simSave.empty() && status != kExitUsage) {
    const std::vector<std::uint8_t> image = firstVirtualDevice->ReceivedImage();
    std::ofstream save(options.simSave, std::ios::binary | std::ios::trunc);
    save.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    if (!save) {
      output.Err("tzv-flash: cannot write " + options.simSave + '\n');
      return status == kExitSuccess ? kExitUsage : status;
    }
  }
  return status;
}

}  // namespace

}  // namespace tzv::cli
