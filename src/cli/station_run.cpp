#include "cli/station_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_choice.h"
#include "cli/image_first_look.h"
#include "update/queued_owner.h"
#include "cli/station_screen.h"
#include "cli/system_text.h"
#include "station/attempt_line.h"
#include "station/attempt_log_file.h"
#include "station/recent_attempts.h"
#include "station/shift_tally.h"
#include "station/station_ports.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/sha256.h"
#include "update/update_session.h"

namespace tzv::cli {
namespace {

// The queue's device number of the station's own notices; boards count from 0.
constexpr std::size_t kStationNotices = std::numeric_limits<std::size_t>::max();
// The screen and the progress: at most this often.
constexpr auto kTick = std::chrono::milliseconds(100);
// Boards are found by the system's notices; a look this often as well finds
// one whose notice was lost (a monitor that overflowed).
constexpr auto kRescanInterval = std::chrono::seconds(2);
// A board that has just arrived may not open yet: udev has not given its
// node its rights, or another program (a modem probe, Wine's HID bus) holds
// it a moment. It is tried again this often, this many times, before it is
// named as failed; nothing was sent to it meanwhile.
constexpr int kOpenTries = 10;
constexpr auto kOpenRetryInterval = std::chrono::milliseconds(300);
// The most an image kept in memory for a shift may hold.
constexpr std::uint64_t kMaxKeptImage = 1ull << 30;
// A board written whose record could not be kept, in every output's words:
// it must not go out as passed.
constexpr char kNotRecordedWords[] =
    "written, but its record could not be kept: set it apart and write it again";
constexpr char kNotRecordedLine[] =
    "Error: Written, but its record could not be kept: set it apart and write it again!!!\r\n";

// Boards are known by their port; one that the system places on none, by its node.
std::string KeyOf(const HidDeviceInfo& device) {
  return device.port.empty() ? device.path : device.port;
}

// The port as the operator's lines show it.
std::string Shown(const std::string& key) {
  return EscapeDeviceText(key);
}

// "Error: Device removed!!!\r\n" as the reason "Device removed".
std::string ReasonOf(const std::string& line) {
  std::string reason = line;
  if (reason.ends_with("\r\n")) reason.resize(reason.size() - 2);
  if (reason.starts_with("Error: ")) reason.erase(0, 7);
  if (reason.ends_with("!!!")) reason.resize(reason.size() - 3);
  return reason;
}

struct PendingOpen {
  HidDeviceInfo device;
  std::uint32_t attempt = 1;
  int tries = 1;
  Clock::time_point due;
};

struct Board {
  HidDeviceInfo device;
  std::string key;
  std::unique_ptr<QueuedOwner> owner;
  std::unique_ptr<UpdateSession> session;  // after the owner: goes first
  Clock::time_point started = Clock::now();
  std::uint32_t attempt = 1;
  std::uint32_t position = 0;
  std::uint32_t total = 0;
  std::uint32_t shownBlock = 0;
  std::string loaderVersion;
  std::string reason;  // the first error line's words
  // "Update Success." and what follows it: told only once the record is kept.
  std::vector<std::string> held;
};

// Where a station keeps its records: the --log file, whose loss stops the
// station, and the journal, whose loss is told and borne.
struct RecordSinks {
  std::unique_ptr<station::AttemptSink> logFile;
  std::unique_ptr<station::AttemptSink> journal;
};

class Station {
 public:
  Station(RunContext& c, ImageFacts image, ImageBytes bytes)
      : c_(c), image_(std::move(image)), bytes_(std::move(bytes)), table_(c.options.ports) {}

  int Run(RecordSinks sinks, Clock::time_point start) {
    sinks_ = std::move(sinks);
    c_.report.SetSeveralDevices(true);
    c_.report.SetPortLabels(true);
    screen_ =
        c_.console.errIsTerminal && !c_.options.json && c_.options.verbosity == Verbosity::Normal;
    // On one terminal the screen says it all; log lines would scroll it away.
    quietLog_ = screen_ && c_.console.outIsTerminal;
    monitor_ = c_.backend.StartMonitor([&events = c_.events](DeviceNotice notice) {
      events.PostNotice(kStationNotices, std::move(notice));
    });
    // What is plugged in already is named and left alone.
    for (const HidDeviceInfo& device : Present()) {
      seen_[KeyOf(device)] = device.path;
      station::PortLine& line = table_.At(Shown(KeyOf(device)));
      line.state = station::PortState::PresentAtStart;
      line.serial = EscapeDeviceText(device.serialNumber);
      if (!quietLog_) c_.report.Present(device);
    }
    if (c_.beginArrivals) c_.beginArrivals();
    Follow();
    monitor_.reset();
    Draw(true);
    const int status = ExitStatus();
    StationSummary summary;
    summary.figures = tally_.figures();
    summary.exitStatus = status;
    summary.seconds = SecondsSince(start);
    if (countReached_) {
      summary.count = c_.options.count;
      summary.passedAfterCount = tally_.figures().passed - c_.options.count;
    }
    if (!c_.options.json && c_.options.verbosity != Verbosity::Quiet) {
      // The screen's last lines hold the tally already.
      if (!screen_)
        c_.output.Err("tzv-flash: station: " + station::DescribeTally(summary.figures) + '\n');
      if (countReached_)
        c_.output.Err("tzv-flash: station: " + DescribeCountReached(summary) + '\n');
    }
    c_.report.Station(summary);
    return status;
  }

 private:
  std::vector<HidDeviceInfo> Present() {
    std::vector<HidDeviceInfo> present;
    for (HidDeviceInfo& device : c_.backend.Enumerate()) {
      if (IsTargetDevice(device) && OnChosenPort(device, c_.options))
        present.push_back(std::move(device));
    }
    return present;
  }

  void Follow() {
    Clock::time_point nextTick = Clock::now() + kTick;
    Clock::time_point nextRescan = Clock::now() + kRescanInterval;
    while (!stopping_ || !boards_.empty()) {
      const std::optional<EventQueue::Event> event = c_.events.Wait(nextTick);
      const Clock::time_point now = Clock::now();
      if (now >= nextTick) {
        nextTick = now + kTick;
        if (c_.arrivalsOver && boards_.empty() && retries_.empty() && c_.arrivalsOver())
          stopping_ = true;
        if (!stopping_) RetryOpens(now);
        Draw(false);
      }
      if (now >= nextRescan && !stopping_) {
        nextRescan = now + kRescanInterval;
        Rescan();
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
    if (event.kind == EventQueue::Event::Notice) {
      if (event.device == kStationNotices) Noticed(event.notice);
      return;
    }
    const auto found = boards_.find(event.device);
    if (found == boards_.end()) return;
    Board& board = *found->second;
    switch (event.kind) {
      case EventQueue::Event::Log:
        Logged(board, event.text);
        break;
      case EventQueue::Event::Progress:
        board.position = event.position;
        board.total = event.total;
        break;
      case EventQueue::Event::Ended:
        Finish(event.device, event.status);
        break;
      default:
        break;
    }
  }

  void Noticed(const DeviceNotice& notice) {
    if (notice.deviceType != kDevTypeDeviceInterface) return;
    if (notice.eventType == kDeviceRemoveComplete) {
      // The board being written hears of it at once.
      for (auto& [id, board] : boards_) {
        if (SameDevicePath(board->device.path, notice.name))
          board->session->link.HandleDeviceChange(notice.eventType, &notice);
      }
      // A board that left is forgotten, even when a new one took its node
      // before this was heard: that one is then a new board.
      for (auto it = seen_.begin(); it != seen_.end();) {
        if (SameDevicePath(it->second, notice.name) && !Writing(it->first)) {
          table_.Leave(Shown(it->first));
          retries_.erase(it->first);
          it = seen_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!stopping_) Rescan();
  }

  bool Writing(const std::string& key) const {
    return std::any_of(boards_.begin(), boards_.end(),
                       [&](const auto& entry) { return entry.second->key == key; });
  }

  // Boards that came and boards that left since the last look.
  void Rescan() {
    const std::vector<HidDeviceInfo> present = Present();
    for (auto it = seen_.begin(); it != seen_.end();) {
      const bool there = std::any_of(present.begin(), present.end(), [&](const HidDeviceInfo& d) {
        return SameDevicePath(d.path, it->second);
      });
      if (!there && !Writing(it->first)) {
        table_.Leave(Shown(it->first));
        retries_.erase(it->first);
        it = seen_.erase(it);
      } else {
        ++it;
      }
    }
    for (const HidDeviceInfo& device : present) {
      const std::string key = KeyOf(device);
      const auto known = seen_.find(key);
      if (known != seen_.end() && SameDevicePath(known->second, device.path)) continue;
      // A new node on a port still being written: taken once that board has ended.
      if (Writing(key)) continue;
      seen_[key] = device.path;
      retries_.erase(key);
      StartBoard(device, 0, 1);
    }
  }

  // The boards whose open is due to be tried again.
  void RetryOpens(Clock::time_point now) {
    for (auto it = retries_.begin(); it != retries_.end();) {
      if (it->second.due > now) {
        ++it;
        continue;
      }
      const PendingOpen pending = it->second;
      it = retries_.erase(it);
      StartBoard(pending.device, pending.attempt, pending.tries);
    }
  }

  // `attempt` 0: a new attempt at the board; otherwise the one whose open is
  // tried again, for the `tries`-th time.
  void StartBoard(const HidDeviceInfo& device, std::uint32_t attempt, int tries) {
    const std::size_t id = nextId_++;
    auto made = std::make_unique<Board>();
    Board& board = *made;
    boards_.emplace(id, std::move(made));
    board.device = device;
    board.key = KeyOf(device);
    board.attempt = attempt != 0 ? attempt : attempts_.Next(device.serialNumber, board.key);
    board.owner = std::make_unique<QueuedOwner>(c_.events, id, c_.options.image);
    board.session = std::make_unique<UpdateSession>(c_.backend, *board.owner);
    board.session->SetReplyTimeout(c_.options.timeout);
    // Every board gets the bytes read at the start, whatever the file holds now.
    board.session->engine.SetImageOpener(
        [bytes = bytes_](const std::string&) { return OpenMemoryImage(bytes); });
    board.session->link.RestrictToDevice(device);
    // No monitor of its own: the station hands it the removal of its node.
    board.session->reader.StartReplyReader();
    station::PortLine& line = table_.At(Shown(KeyOf(device)));
    line.state = station::PortState::Writing;
    line.serial = EscapeDeviceText(device.serialNumber);
    line.percent = 0;
    line.attempt = board.attempt;
    line.reason.clear();
    if (tries == 1) c_.report.Device(device);
    board.started = Clock::now();
    switch (board.session->engine.StartUpdate(c_.options.target)) {
      case UpdateEngine::StartResult::Started:
        break;
      case UpdateEngine::StartResult::NoDevice:
        if (!board.session->link.identityChanged() && tries < kOpenTries) {
          // Not named yet: its lines so far are dropped with it.
          retries_[board.key] = {device, board.attempt, tries + 1,
                                 Clock::now() + kOpenRetryInterval};
          board.session->Shutdown();
          boards_.erase(id);
          return;
        }
        // Queued behind the port line and its reason, which are queued too.
        c_.events.PostEnded(id, NotOpenedStatus(board.session->link));
        break;
      default:
        c_.events.PostEnded(id, RunStatus::WriteFailed);
        break;
    }
  }

  void Logged(Board& board, const std::string& text) {
    ShowProgressOf(board);
    for (const char* prefix : {log_line::kBiosVersionPrefix, log_line::kBootLoaderVersionPrefix}) {
      if (text.starts_with(prefix)) {
        board.loaderVersion = text.substr(std::string_view(prefix).size());
        if (board.loaderVersion.ends_with("\r\n"))
          board.loaderVersion.resize(board.loaderVersion.size() - 2);
      }
    }
    // The first error names the cause; the abort line after it only says it ended.
    if (board.reason.empty() && text.starts_with("Error: ") && text != log_line::kAbort &&
        text != log_line::kPortError) {
      board.reason = ReasonOf(text);
    }
    // No output says a board passed before its record is on disk.
    if (text == log_line::kSuccess || !board.held.empty()) {
      board.held.push_back(text);
      return;
    }
    if (!quietLog_) c_.report.Log(&board.device, text);
  }

  void ShowProgressOf(Board& board) {
    if (board.total == 0 || board.position == board.shownBlock) return;
    board.shownBlock = board.position;
    c_.report.Progress(board.device, board.position, board.total);
  }

  void Finish(std::size_t id, RunStatus status) {
    const auto found = boards_.find(id);
    if (found == boards_.end()) return;
    Board& board = *found->second;
    ShowProgressOf(board);
    const double seconds = SecondsSince(board.started);
    if (board.reason.empty() && status != RunStatus::Success)
      board.reason = std::string(StatusName(status));

    station::AttemptRecord record = RecordOf(board, status, seconds);
    // On disk before the board is shown as passed.
    if (!Keep(record) && status == RunStatus::Success) status = RunStatus::NotRecorded;

    station::PortLine& line = table_.At(Shown(board.key));
    line.seconds = seconds;
    line.attempt = board.attempt;
    station::Verdict verdict = station::Verdict::Failed;
    if (status == RunStatus::Success) {
      verdict = station::Verdict::Passed;
      line.state = station::PortState::Passed;
    } else if (status == RunStatus::Interrupted) {
      verdict = station::Verdict::Interrupted;
      line.state = station::PortState::Interrupted;
    } else {
      line.state = station::PortState::Failed;
      line.reason =
          status == RunStatus::NotRecorded ? std::string(kNotRecordedWords) : board.reason;
    }
    tally_.Count(station::BoardKey(board.device.serialNumber, board.key), verdict);
    if (!quietLog_) {
      if (status == RunStatus::NotRecorded) {
        c_.report.Log(&board.device, kNotRecordedLine);
      } else {
        for (const std::string& text : board.held) c_.report.Log(&board.device, text);
      }
    }
    c_.report.Result(&board.device, status, ExitFor(status), image_, seconds, board.attempt);
    board.session->Shutdown();
    boards_.erase(found);
    if (c_.options.count != 0 && !countReached_ && tally_.figures().passed >= c_.options.count) {
      // The boards being written now are finished: a board is never cut short for a count.
      countReached_ = true;
      stopping_ = true;
    }
    // The board may have left while it was written, or another taken its port.
    if (!stopping_) Rescan();
    Draw(false);
  }

  station::AttemptRecord RecordOf(const Board& board, RunStatus status, double seconds) const {
    station::AttemptRecord record;
    record.utcTime = station::UtcTimeNow();
    record.host = c_.console.hostName ? c_.console.hostName() : std::string();
    record.port = board.device.port;
    // The records are UTF-8; Windows gives its text in the ANSI code page.
    record.serial = SystemTextToUtf8(board.device.serialNumber);
    record.loaderVersion = board.loaderVersion;
    record.kind = c_.options.target;
    record.imageName = SystemTextToUtf8(ImageName());
    record.imageBytes = image_.bytes;
    record.imageSha256 = image_.sha256;
    record.status = std::string(StatusName(status));
    record.reason = status == RunStatus::Success ? std::string() : board.reason;
    record.seconds = seconds;
    record.attempt = board.attempt;
    return record;
  }

  // The log file first, then the journal: a success the file could not keep
  // goes to the journal as what it is, so that both say the same of it.
  // False when the log file could not keep it.
  bool Keep(station::AttemptRecord& record) {
    bool kept = true;
    std::string error;
    if (sinks_.logFile && !sinks_.logFile->Record(record, error)) {
      // A record that cannot be kept stops the station: no board is written
      // without its line.
      Say("tzv-flash: station: cannot write to " + ShownImagePath(c_.options.log) + ": " + error +
          "; stopping\n");
      logFailed_ = true;
      kept = false;
      StopAll();
      if (record.status == StatusName(RunStatus::Success)) {
        record.status = std::string(StatusName(RunStatus::NotRecorded));
        record.reason = kNotRecordedWords;
      }
    }
    if (sinks_.journal && !sinks_.journal->Record(record, error) && !journalWarned_) {
      // The log file stays the record; the journal's loss is told once.
      Say("tzv-flash: station: the journal cannot be written: " + error + '\n');
      journalWarned_ = true;
    }
    return kept;
  }

  // A line on standard error while the station runs: above the screen's
  // block, which is drawn again below it, never over it.
  void Say(const std::string& text) { c_.output.Err(screen_ ? screenText_.Message(text) : text); }

 public:
  // What the log holds of attempts before this run: a board's next attempt
  // goes on from its last one.
  void GoOnCounting(const std::vector<station::PastAttempt>& past) {
    for (const station::PastAttempt& attempt : past)
      attempts_.Seed(attempt.serial, attempt.port, attempt.attempt);
  }

 private:
  std::string ImageName() const {
    const std::string& path = c_.options.image;
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // Ends every update being written; their ends come through the queue.
  void StopAll() {
    stopping_ = true;
    for (auto& [id, board] : boards_) board->session->engine.Shutdown();
  }

  void Interrupt() {
    if (interrupted_) return;
    interrupted_ = true;
    stopping_ = true;
    Say("tzv-flash: interrupted\n");
    // Each shutdown aborts its update and joins the worker, whose last lines
    // and end are queued by the time it returns.
    for (auto& [id, board] : boards_) board->session->Shutdown();
    while (const std::optional<EventQueue::Event> event = c_.events.Wait(Clock::now())) {
      if (event->kind != EventQueue::Event::Interrupted) Handle(*event);
    }
    std::vector<std::size_t> left;
    for (const auto& [id, board] : boards_) left.push_back(id);
    for (const std::size_t id : left) Finish(id, RunStatus::Interrupted);
  }

  void Draw(bool last) {
    for (auto& [id, board] : boards_) {
      ShowProgressOf(*board);
      if (board->total > 0) {
        table_.At(Shown(board->key)).percent =
            static_cast<std::uint32_t>(std::uint64_t{board->position} * 100 / board->total);
      }
    }
    if (!screen_) return;
    const TerminalSize size = Terminal();
    const std::string text = screenText_.Draw(table_.lines(), TallyLine(last, size), size);
    if (!text.empty()) c_.output.Err(text);
  }

  // The count as the screen's last line: in full with the hint while that
  // fits, else shorter, never cut in the middle of a figure.
  std::string TallyLine(bool last, TerminalSize size) const {
    const station::TallyFigures& figures = tally_.figures();
    const std::string full = station::DescribeTally(figures);
    std::vector<std::string> forms;
    if (!last) forms.push_back(full + "   (Ctrl+C ends the station)");
    forms.push_back(full);
    station::TallyFigures shorter = figures;
    shorter.attempts = 0;
    shorter.firstJudged = 0;
    forms.push_back(station::DescribeTally(shorter));
    for (const std::string& form : forms) {
      if (TerminalWidth(form) < size.columns) return form;
    }
    return forms.back();
  }

  TerminalSize Terminal() const {
    TerminalSize size;
    if (c_.console.terminalColumns) size.columns = c_.console.terminalColumns();
    if (size.columns == 0) size.columns = 80;
    if (c_.console.terminalRows) size.rows = c_.console.terminalRows();
    return size;
  }

  int ExitStatus() const {
    if (logFailed_) return kExitRecordLost;
    const station::TallyFigures& figures = tally_.figures();
    return figures.failed + figures.interrupted > 0 ? kExitUpdateFailed : kExitSuccess;
  }

  RunContext& c_;
  const ImageFacts image_;
  const ImageBytes bytes_;
  RecordSinks sinks_;
  bool journalWarned_ = false;
  std::unique_ptr<DeviceMonitor> monitor_;
  // The node of the board on each port (by KeyOf) as last seen.
  std::map<std::string, std::string> seen_;
  std::map<std::size_t, std::unique_ptr<Board>> boards_;  // being written
  std::map<std::string, PendingOpen> retries_;            // by KeyOf
  std::size_t nextId_ = 0;
  station::PortTable table_;
  station::AttemptCounter attempts_;
  station::ShiftTally tally_;
  StationScreen screenText_;
  bool screen_ = false;
  bool quietLog_ = false;
  bool stopping_ = false;
  bool interrupted_ = false;
  bool logFailed_ = false;
  bool countReached_ = false;
};

// The bytes the whole shift writes, read once; refused (its lines written)
// when they cannot be read or are not the bytes just looked at.
std::optional<int> KeepImage(RunContext& c, const ImageFacts& image, ImageBytes& bytes) {
  std::string reason;
  bytes = ReadImageIntoMemory(c.options.image, kMaxKeptImage, reason);
  if (bytes) {
    Sha256 hash;
    hash.Update(*bytes);
    if (hash.HexDigest() == image.sha256) return std::nullopt;
    reason = "it changed while it was being read";
  }
  ImageFacts refused = image;
  refused.usable = false;
  refused.reason = reason;
  for (const std::string& line :
       ImageRefusalLines(c.options.target, c.options.image, reason, false))
    c.report.Log(nullptr, line);
  c.report.Log(nullptr, log_line::kAbort);
  c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, refused, 0);
  return kExitUsage;
}

}  // namespace

int RunStation(RunContext& c) {
  const Clock::time_point start = Clock::now();
  // Every end of a station, its refusals too, ends with its summary.
  const auto refused = [&](int status, std::string reason) {
    StationSummary summary;
    summary.exitStatus = status;
    summary.refusal = std::move(reason);
    summary.seconds = SecondsSince(start);
    c.report.Station(summary);
    return status;
  };
  ImageFacts image;
  if (LookAtImage(c, image)) return refused(kExitUsage, "the image was refused");
  ImageBytes bytes;
  if (KeepImage(c, image, bytes)) return refused(kExitUsage, "the image was refused");
  if (c.options.verbosity != Verbosity::Quiet)
    c.output.Err("tzv-flash: station: " +
                 std::string(c.options.target == TargetLoader ? "boot loader" : "application") +
                 ' ' + ShownImagePath(c.options.image) + ", " + std::to_string(image.bytes) +
                 " bytes, sha256 " + image.sha256 + "\n");

  // A port that no hub has (a slip of the pen, another machine's name) is
  // named, not silently waited on for a whole shift.
  const std::vector<std::string> missing = PortsNoHubHas(c.backend, c.options.ports);
  if (!missing.empty()) {
    const std::string text = NoSuchPortsText(missing);
    c.output.Err("tzv-flash: " + text + '\n');
    c.report.Warning(text);
  }

  RecordSinks sinks;
  if (!c.options.log.empty()) {
    std::string error = "keeping a log is not supported here";
    sinks.logFile =
        c.console.openAttemptLog ? c.console.openAttemptLog(c.options.log, error) : nullptr;
    if (!sinks.logFile) {
      const std::string reason = "cannot log to " + ShownImagePath(c.options.log) + ": " + error;
      c.output.Err("tzv-flash: " + reason + '\n');
      return refused(kExitUsage, reason);
    }
  }
  std::vector<station::PastAttempt> past;
  if (const auto* file = dynamic_cast<const station::AttemptLogFile*>(sinks.logFile.get())) {
    if (file->tornTailBytes() > 0)
      c.output.Err("tzv-flash: station: " + ShownImagePath(c.options.log) +
                   " ends in a line cut short (" + std::to_string(file->tornTailBytes()) +
                   " bytes, from an earlier write that did not finish): the next record starts a "
                   "line of its own\n");
    // A station started again goes on counting each board's attempts.
    std::string error;
    past = station::RecentAttempts(
        c.options.log, c.console.hostName ? c.console.hostName() : std::string(), error);
    if (!error.empty())
      c.output.Err("tzv-flash: station: the attempts already in " + ShownImagePath(c.options.log) +
                   " cannot be read (" + error + "): boards are counted from attempt 1\n");
  }
  // Virtual boards stay out of the journal, where a factory counts real ones.
  if (c.console.openJournal && !c.options.simulate) {
    std::string error;
    sinks.journal = c.console.openJournal({}, error);
  }
  c.reachedDevice = true;
  Station station(c, std::move(image), std::move(bytes));
  station.GoOnCounting(past);
  return station.Run(std::move(sinks), start);
}

}  // namespace tzv::cli
