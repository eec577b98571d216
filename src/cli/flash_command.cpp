#include "cli/flash_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/console_output.h"
#include "cli/device_choice.h"
#include "cli/event_queue.h"
#include "cli/image_check.h"
#include "cli/output_refusals.h"
#include "cli/progress_bar.h"
#include "cli/replaced_file.h"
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
#include "update/system_path.h"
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
// for it: the log, the progress and the end come through the queue in the
// order the worker made them.
class QueuedOwner : public UpdateOwner {
 public:
  QueuedOwner(EventQueue& events, std::size_t index, std::string image)
      : events_(events), index_(index), image_(std::move(image)) {}

  void AppendLog(std::string text) override { events_.PostLog(index_, std::move(text)); }
  std::string ImagePath() override { return image_; }
  void SetProgressRange(std::uint32_t, std::uint32_t high) override {
    total_.store(high);
    events_.PostProgress(index_, 0, high);
  }
  void SetProgressPos(std::uint32_t position) override {
    // The bar goes back to 0 when an update succeeds; the last block stays.
    if (position != 0) events_.PostProgress(index_, position, total_.load());
  }
  void SetImageDigest(const ImageDigest& digest) override {
    std::lock_guard lock(mutex_);
    digest_ = digest;
  }
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    events_.PostEnded(index_, StatusOf(outcome));
  }

  // The bytes the update wrote, once it has read the image.
  std::optional<ImageDigest> digest() const {
    std::lock_guard lock(mutex_);
    return digest_;
  }

 private:
  EventQueue& events_;
  const std::size_t index_;
  const std::string image_;
  std::atomic<std::uint32_t> total_{0};
  mutable std::mutex mutex_;
  std::optional<ImageDigest> digest_;  // under mutex_
};

struct DeviceRun {
  HidDeviceInfo device;
  std::unique_ptr<QueuedOwner> owner;
  std::unique_ptr<UpdateSession> session;  // after the owner: goes first
  std::optional<RunStatus> status;
  bool updateStarted = false;  // the device has been sent a command
  Clock::time_point started = Clock::now();
  // The progress as far as the main thread has handled it.
  std::uint32_t position = 0;
  std::uint32_t total = 0;
  std::uint32_t shownBlock = 0;
};

struct Context {
  const CliOptions& options;
  const Console& console;
  ConsoleOutput& output;
  RunReport& report;
  HidBackend& backend;
  EventQueue& events;
  // Set by an interrupt: ends the look at the image early.
  const std::atomic<bool>& interrupted;
  // The virtual devices by path, for --sim-save.
  std::vector<std::pair<std::string, VirtualDevice*>> virtualDevices;
  bool saveFailed = false;
  const ReplayDevice* replay = nullptr;  // --replay
  bool replayDiverged = false;           // and a departure was told
  // The run got past its refusals to a device: what it recorded is kept.
  bool reachedDevice = false;
};

// --replay: a run that departed from the recording ends as such, with a line
// that says where.
RunStatus CheckReplay(Context& c, const HidDeviceInfo& device, RunStatus status) {
  if (!c.replay || status == RunStatus::Interrupted) return status;
  const std::optional<std::string> departure =
      c.replay->Departure(device.path, StatusName(status), ExitFor(status));
  if (!departure) return status;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return RunStatus::ReplayDiverged;
}

// --replay, once the run has its exit status: whether it departed in what no
// device's result shows (a recorded device never taken up, another exit, a
// file cut short), with the line that says where.
bool ReplayRunDeparted(Context& c, int exitStatus) {
  if (!c.replay || c.replayDiverged || c.interrupted.load()) return false;
  const std::optional<std::string> departure = c.replay->RunDeparture(exitStatus);
  if (!departure) return false;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return true;
}

// ... and its result, when it did.
int CheckReplayRun(Context& c, int exitStatus) {
  if (!ReplayRunDeparted(c, exitStatus)) return exitStatus;
  c.report.Result(nullptr, RunStatus::ReplayDiverged, ExitFor(RunStatus::ReplayDiverged), {}, 0);
  return ExitFor(RunStatus::ReplayDiverged);
}

// --replay: a recording answers a run of its own kind only (--list reads
// any); nothing else can follow it.
std::optional<std::string> ReplayMisfit(const Recording& recording, const CliOptions& options) {
  if (options.mode == Mode::List || recording.mode.empty()) return std::nullopt;
  const std::string run = options.mode == Mode::Info       ? "info"
                          : options.target == TargetLoader ? "loader"
                                                           : "app";
  if (recording.mode == run) return std::nullopt;
  return options.replay + " line 1: the recorded run was --" + recording.mode + ", this one is --" +
         run;
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(PathFromSystemText(path), error);
}

std::size_t Columns(const Console& console) {
  const std::size_t columns = console.terminalColumns ? console.terminalColumns() : 0;
  return columns == 0 ? 80 : columns;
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

// A --serial that names none of the devices present: which ones are there,
// as for a choice that is missing.
void ExplainUnknownSerial(Context& c) {
  std::string text;
  for (const HidDeviceInfo& device : c.backend.Enumerate()) {
    if (!IsTargetDevice(device)) continue;
    text += "  " + device.path;
    if (!device.serialNumber.empty()) text += "  serial " + EscapeDeviceText(device.serialNumber);
    text += '\n';
  }
  if (text.empty()) return;
  c.output.Err("tzv-flash: no device has serial " + EscapeDeviceText(c.options.serial) +
               "; nothing was written. The devices present:\n" + text);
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
  // A --device that names some other device, or none: say what is there.
  const std::vector<HidDeviceInfo> present =
      c.options.device.empty() ? std::vector<HidDeviceInfo>{} : c.backend.Enumerate();
  if (const std::optional<HidDeviceInfo> other = OtherDeviceAtPath(present, c.options)) {
    c.report.Log(nullptr, "Error: " + other->path + " is " + Hex4(other->vendorId) + ':' +
                              Hex4(other->productId) + " version " + Hex4(other->versionNumber) +
                              ", not " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                              Hex4(kVersionNumber) + "!!!\r\n");
  } else if (!c.options.device.empty() && !AnyDeviceAtPath(present, c.options) &&
             PathExists(c.options.device)) {
    // Something other than a device node (/dev/null, a file): a slip worth
    // naming. A node that is simply not there (unplugged) needs no more.
    c.report.Log(nullptr,
                 "Error: " + EscapeDeviceText(c.options.device) + " is not a HID device!!!\r\n");
  }
  if (!c.options.serial.empty()) ExplainUnknownSerial(c);
  // A replay whose recording held a device for the run departs here.
  const RunStatus status =
      ReplayRunDeparted(c, kExitNoDevice) ? RunStatus::ReplayDiverged : RunStatus::NoDevice;
  c.report.Result(nullptr, status, ExitFor(status), image, 0);
  return ExitFor(status);
}

class FlashRun {
 public:
  FlashRun(Context& c, ImageFacts image) : c_(c), image_(std::move(image)) {}

  int Run(const std::vector<HidDeviceInfo>& devices) {
    c_.report.SetSeveralDevices(c_.options.all || devices.size() > 1);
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
        run.updateStarted = true;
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
      case EventQueue::Event::Progress:
        run.position = event.position;
        run.total = event.total;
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
    status = CheckReplay(c_, run.device, status);
    run.status = status;
    --unfinished_;
    ShowProgressOf(run);
    if (run.updateStarted) SaveReceived(run);
    c_.report.Result(&run.device, status, ExitFor(status), FactsOf(run), SecondsSince(run.started));
  }

  // What the result says of the image: the bytes the update read and sent
  // (whose digest the engine checked against those it measured at the
  // start), or the first look's when the update never read it.
  ImageFacts FactsOf(const DeviceRun& run) const {
    ImageFacts facts = image_;
    if (const std::optional<ImageDigest> digest = run.owner->digest()) {
      facts.bytes = digest->bytes;
      facts.sha256 = digest->sha256;
    }
    return facts;
  }

  // --sim-save: what this virtual device received, in FILE, or with --all in
  // FILE.SERIAL for each board.
  void SaveReceived(const DeviceRun& run) {
    if (c_.options.simSave.empty()) return;
    for (const auto& [path, device] : c_.virtualDevices) {
      if (path != run.device.path) continue;
      // Never the image: refused before the update started, and a rename
      // replaces a name, never the bytes another name of the image holds.
      const std::string file = SaveFileFor(c_.options, run.device);
      // Written beside and renamed: an earlier file is replaced whole or not at all.
      const Replacement place = PlanReplacement(file);
      const std::vector<std::uint8_t> image = device->ReceivedImage();
      bool written = false;
      {
        std::ofstream save(place.writeTo, std::ios::binary | std::ios::trunc);
        save.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        save.close();
        written = static_cast<bool>(save);
      }
      std::string error;
      if (!written || !place.PutInPlace(error)) {
        if (!written) place.Discard();
        c_.output.Err("tzv-flash: cannot write " + file + '\n');
        c_.saveFailed = true;
      }
    }
  }

  void ShowProgressOf(DeviceRun& run) {
    if (run.total == 0 || run.position == run.shownBlock) return;
    run.shownBlock = run.position;
    c_.report.Progress(run.device, run.position, run.total);
  }

  void ShowProgress() {
    std::uint64_t position = 0;
    std::uint64_t total = 0;
    for (DeviceRun& run : runs_) {
      if (!run.status) ShowProgressOf(run);
      position += run.position;
      total += run.total;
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
    if ((c_.options.all || runs_.size() > 1) && c_.options.verbosity == Verbosity::Normal &&
        !c_.options.json) {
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

// --sim-save FILE can be written, found out before the device sees a
// command; nothing is created or changed here.
bool CanSave(const std::string& file, ConsoleOutput& output) {
  // Opening a FIFO or a device node to write would wait or act on it.
  std::error_code error;
  const auto kind = std::filesystem::status(PathFromSystemText(file), error).type();
  if (kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::regular) {
    output.Err("tzv-flash: --sim-save " + file + ": not a regular file\n");
    return false;
  }
  bool writable = false;
  if (kind == std::filesystem::file_type::regular) {
    // Opened to append and closed: its bytes stay as they are.
    writable = static_cast<bool>(std::ofstream(file, std::ios::binary | std::ios::app));
  } else {
    writable = static_cast<bool>(std::ofstream(file, std::ios::binary));
    std::filesystem::remove(PathFromSystemText(file), error);
  }
  if (!writable) output.Err("tzv-flash: cannot write " + file + '\n');
  return writable;
}

int RunFlash(Context& c) {
  // The image is looked at before any device is touched.
  ImageFacts image = c.console.checkImage ? c.console.checkImage(c.options.image, &c.interrupted)
                                          : CheckImagePortable(c.options.image, &c.interrupted);
  if (image.interrupted) {
    // Nothing was sent, and the image was never found usable.
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (!image.usable || image.tooLarge) {
    // The lines the window's worker logs for the same image.
    for (const std::string& line :
         ImageRefusalLines(c.options.target, c.options.image, image.reason, image.tooLarge)) {
      c.report.Log(nullptr, line);
    }
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }

  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, image);
  if (!c.options.simSave.empty()) {
    if (!CanSave(c.options.simSave, c.output)) return kExitUsage;
    // With --all each board's file is named only now.
    for (const HidDeviceInfo& device : choice->devices) {
      const std::string file = SaveFileFor(c.options, device);
      if (!IsTheImage(file, c.options.image)) continue;
      c.output.Err("tzv-flash: --sim-save " + file +
                   " is the image file; it would be written over\n");
      return kExitUsage;
    }
  }
  c.reachedDevice = true;
  FlashRun run(c, std::move(image));
  run.Expect(choice->devices.size());
  const int status = run.Run(choice->devices);
  return status == kExitSuccess && c.saveFailed ? kExitUsage : status;
}

int RunList(Context& c) {
  CliOptions every = c.options;
  every.all = true;  // --device and --serial still narrow the list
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

// --info on one device: CmdVersion, and its ReplyVersion, asked through the
// update engine's own conversation, worker and reader.
RunStatus AskVersion(Context& c, const HidDeviceInfo& device, std::string& version) {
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
  session.link.RestrictToPath(device.path);
  // No monitor: a removal shows as the reader's failed read.
  session.reader.StartReplyReader();
  std::optional<RunStatus> status;
  switch (session.engine.AskVersion()) {
    case UpdateEngine::StartResult::Started:
      break;
    case UpdateEngine::StartResult::NoDevice:
      status = session.link.heldElsewhere() ? RunStatus::Busy : RunStatus::NoDevice;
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

int RunInfo(Context& c) {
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

int RunMode(const CliOptions& options, const Console& console, ConsoleOutput& output,
            EventQueue& events, const std::atomic<bool>& interrupted,
            const std::atomic<std::int64_t>& interruptedAt,
            const BackendFactory& makeHardwareBackend) {
  // Before anything is opened for writing.
  if (const std::optional<std::string> refusal = OutputRefusal(options)) {
    output.Err("tzv-flash: " + *refusal + '\n');
    return kExitUsage;
  }
  // Before the backend: it goes last, once no listener of the link can call it.
  std::unique_ptr<RunRecorder> recorder;
  std::unique_ptr<HidBackend> backend;
  const ReplayDevice* replay = nullptr;
  std::vector<std::pair<std::string, VirtualDevice*>> virtualDevices;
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
    replay = device.get();
    backend = std::move(device);
  } else if (options.simulate && options.simDevices > 0) {
    auto group = std::make_unique<VirtualDeviceGroup>(options.simDevices, sim, options.simFaulty);
    for (std::size_t i = 0; i < group->size(); ++i) {
      VirtualDevice& device = group->device(i);
      for (const HidDeviceInfo& info : device.Enumerate()) {
        virtualDevices.emplace_back(info.path, &device);
      }
    }
    backend = std::move(group);
  } else if (options.simulate) {
    auto device = std::make_unique<VirtualDevice>(sim);
    virtualDevices.emplace_back(sim.identity.path, device.get());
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

  RunReport report(output, options);
  report.SetRecorder(recorder.get());
  Context context{options,  console, output,      report,
                  *backend, events,  interrupted, std::move(virtualDevices)};
  context.replay = replay;
  const int status = [&] {
    if (options.mode == Mode::List) return RunList(context);
    if (options.mode == Mode::Info) return CheckReplayRun(context, RunInfo(context));
    return CheckReplayRun(context, RunFlash(context));
  }();
  if (recorder) {
    recorder->End(status);
    // An interrupt ends the run within about a second, the recording's end too.
    // A run that stopped at its refusals leaves an earlier recording as it was.
    const std::string incomplete =
        recorder->Finish(RecordingFlushLimit(interrupted, interruptedAt), context.reachedDevice);
    if (!incomplete.empty()) {
      output.Err("tzv-flash: the recording " + options.record + " is incomplete: " + incomplete +
                 '\n');
    }
  }
  return status;
}

}  // namespace

std::string SaveFileFor(const CliOptions& options, const HidDeviceInfo& device) {
  if (!options.all) return options.simSave;
  // A serial is the device's text: only plain characters reach a file name.
  std::string name = device.serialNumber.empty() ? device.path : device.serialNumber;
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return options.simSave + '.' + name;
}

int RunCommandLine(const std::vector<std::string>& args, Console console,
                   const BackendFactory& makeHardwareBackend) {
  // Watched from the start, so that a signal at any moment (during a long
  // look at the image, while --help waits for its reader) ends the run with
  // its status. Released after everything that starts a thread: those start
  // with the signals blocked.
  EventQueue events;
  std::atomic<bool> interrupted{false};
  std::atomic<std::int64_t> interruptedAt{0};
  std::shared_ptr<void> watch;
  if (console.watchInterrupts) {
    watch = console.watchInterrupts([&events, &interrupted, &interruptedAt] {
      std::int64_t none = 0;
      interruptedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      interrupted.store(true);
      events.PostInterrupt();
    });
  }
  const ParseResult parsed = ParseCommandLine(args);
  ConsoleOutput output(console.out, console.err, &interrupted, &interruptedAt);
  if (!parsed.options) {
    output.Err("tzv-flash: " + parsed.error + "\nTry 'tzv-flash --help' for more information.\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed.options;
  if (options.mode == Mode::Help || options.mode == Mode::Version) {
    output.Out(options.mode == Mode::Help ? UsageText()
                                          : std::string("tzv-flash ") + TZV_VERSION + '\n');
    // Unprinted (a stalled reader, then an interrupt), it is no success.
    const bool written = output.Flush();
    return !written || output.outFailed() ? kExitUpdateFailed : kExitSuccess;
  }
  const int status =
      RunMode(options, console, output, events, interrupted, interruptedAt, makeHardwareBackend);
  // Still watched: a stalled output holds the end only until an interrupt.
  output.Flush();
  return status;
}

}  // namespace tzv::cli
