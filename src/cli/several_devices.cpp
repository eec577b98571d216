#include "cli/several_devices.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/device_choice.h"
#include "cli/progress_bar.h"
#include "update/queued_owner.h"
#include "cli/replay_verdict.h"
#include "cli/sim_save.h"
#include "update/update_session.h"

namespace tzv::cli {
namespace {

// The bar and the progress events: at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::size_t Columns(const Console& console) {
  const std::size_t columns = console.terminalColumns ? console.terminalColumns() : 0;
  return columns == 0 ? 80 : columns;
}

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

class FlashRun {
 public:
  FlashRun(RunContext& c, ImageFacts image) : c_(c), image_(std::move(image)) {}

  int Run(const std::vector<HidDeviceInfo>& devices) {
    c_.report.SetSeveralDevices(c_.options.all || devices.size() > 1);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      DeviceRun& run = runs_.emplace_back();
      run.device = devices[i];
      run.owner = std::make_unique<QueuedOwner>(c_.events, i, c_.options.image);
      run.session = std::make_unique<UpdateSession>(c_.backend, *run.owner);
      run.session->SetReplyTimeout(c_.options.timeout);
      run.session->link.RestrictToDevice(run.device);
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
        c_.events.PostEnded(index, NotOpenedStatus(run.session->link));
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
    if (run.updateStarted) SaveReceived(c_, run.device);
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

  RunContext& c_;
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

}  // namespace

int WriteDevices(RunContext& c, ImageFacts image, const std::vector<HidDeviceInfo>& devices) {
  FlashRun run(c, std::move(image));
  run.Expect(devices.size());
  return run.Run(devices);
}

}  // namespace tzv::cli
