#include "station/station_engine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "link/device_link.h"
#include "station/attempt_line.h"
#include "update/sha256.h"

namespace tzv::station {

namespace {

// Where a board is plugged in, which is how the engine knows it while it is
// there: its port, or, when the system places it on none, its node. (Its
// BoardKey, serial first, is how the shift's counts know it.)
std::string PortKey(const HidDeviceInfo& device) {
  return device.port.empty() ? device.path : device.port;
}

// A PortKey as the operator's lines show it.
std::string ShownPort(const std::string& key) {
  return EscapeDeviceText(key);
}

double SecondsBetween(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

StationEngine::StationEngine(EngineSettings settings, HidBackend& backend, EventQueue& events,
                             StationListener& listener, EngineClock clock)
    : settings_(std::move(settings)),
      backend_(backend),
      events_(events),
      listener_(listener),
      clock_(std::move(clock)),
      table_(settings_.ports) {
  for (const PastAttempt& attempt : settings_.past)
    attempts_.Seed(attempt.serial, attempt.port, attempt.attempt);
}

StationEngine::~StationEngine() {
  End();
  // Each session joins its threads before its owner goes.
  for (auto& [id, board] : boards_) board->update->Shutdown();
}

void StationEngine::Begin() {
  monitor_ = backend_.StartMonitor(
      [&events = events_](DeviceNotice notice) { events.PostNotice(kNotices, std::move(notice)); });
  // What is plugged in already is named and left alone.
  for (const HidDeviceInfo& device : Present()) {
    seen_[PortKey(device)] = device.path;
    PortLine& line = table_.At(ShownPort(PortKey(device)));
    line.state = PortState::PresentAtStart;
    line.serial = EscapeDeviceText(device.serialNumber);
    listener_.Present(device);
  }
  nextRescan_ = clock_() + kRescanInterval;
}

void StationEngine::End() {
  monitor_.reset();
}

std::vector<HidDeviceInfo> StationEngine::Present() {
  std::vector<HidDeviceInfo> present;
  for (HidDeviceInfo& device : backend_.Enumerate()) {
    if (IsTargetDevice(device) && OnOneOfPorts(device, settings_.ports))
      present.push_back(std::move(device));
  }
  return present;
}

void StationEngine::Tick(std::chrono::steady_clock::time_point now) {
  if (!stopping_) RetryOpens(now);
  Refresh();
  if (now >= nextRescan_ && !stopping_) {
    nextRescan_ = now + kRescanInterval;
    Rescan();
  }
}

void StationEngine::Handle(const EventQueue::Event& event) {
  if (event.kind == EventQueue::Event::Interrupted) {
    Interrupt();
    return;
  }
  if (event.kind == EventQueue::Event::Notice) {
    if (event.run == kNotices) Noticed(event.notice);
    return;
  }
  const auto found = boards_.find(event.run);
  if (found == boards_.end()) return;
  Board& board = *found->second;
  switch (event.kind) {
    case EventQueue::Event::Log:
      Logged(board, event.text);
      break;
    case EventQueue::Event::Progress:
      board.update->NoteProgress(event.position, event.total);
      break;
    case EventQueue::Event::Ended:
      board.loaderVersion = event.version;
      if (board.reason.empty()) board.reason = event.reason;
      Finish(event.run, event.status);
      break;
    default:
      break;
  }
}

void StationEngine::Noticed(const DeviceNotice& notice) {
  if (notice.deviceType != kDevTypeDeviceInterface) return;
  if (notice.eventType == kDeviceRemoveComplete) {
    // The board being written hears of it at once.
    for (auto& [id, board] : boards_) {
      if (SameDevicePath(board->device.path, notice.name)) board->update->HandleNotice(notice);
    }
    // A board that left is forgotten, even when a new one took its node
    // before this was heard: that one is then a new board.
    for (auto it = seen_.begin(); it != seen_.end();) {
      if (SameDevicePath(it->second, notice.name) && !Writing(it->first)) {
        Left(it->first);
        it = seen_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!stopping_) Rescan();
}

// The board on `key` left while not being written.
void StationEngine::Left(const std::string& key) {
  table_.Leave(ShownPort(key));
  retries_.erase(key);
  std::erase_if(unlabelled_, [&](const HidDeviceInfo& d) { return PortKey(d) == key; });
}

bool StationEngine::Writing(const std::string& key) const {
  return std::any_of(boards_.begin(), boards_.end(),
                     [&](const auto& entry) { return entry.second->key == key; });
}

// Boards that came and boards that left since the last look.
void StationEngine::Rescan() {
  const std::vector<HidDeviceInfo> present = Present();
  for (auto it = seen_.begin(); it != seen_.end();) {
    const bool there = std::any_of(present.begin(), present.end(), [&](const HidDeviceInfo& d) {
      return SameDevicePath(d.path, it->second);
    });
    if (!there && !Writing(it->first)) {
      Left(it->first);
      it = seen_.erase(it);
    } else {
      ++it;
    }
  }
  for (const HidDeviceInfo& device : present) {
    const std::string key = PortKey(device);
    const auto known = seen_.find(key);
    if (known != seen_.end() && SameDevicePath(known->second, device.path)) continue;
    // A new node on a port still being written: taken once that board has ended.
    if (Writing(key)) continue;
    seen_[key] = device.path;
    retries_.erase(key);
    Arrived(device);
  }
}

// A board just plugged in: written at once, or once its label is scanned.
void StationEngine::Arrived(const HidDeviceInfo& device) {
  const std::string key = PortKey(device);
  std::erase_if(unlabelled_, [&](const HidDeviceInfo& d) { return PortKey(d) == key; });
  Given given;
  const auto known = device.serialNumber.empty() ? labelsBySerial_.end()
                                                 : labelsBySerial_.find(device.serialNumber);
  if (known != labelsBySerial_.end()) {
    given.label = known->second;
  } else if (std::optional<std::string> label = LabelFor(key)) {
    given.label = std::move(*label);
    KeepLabel(device, given.label);
  } else if (settings_.labels == EngineSettings::Labels::Required) {
    unlabelled_.push_back(device);
    PortLine& line = table_.At(ShownPort(key));
    line.state = PortState::Waiting;
    line.serial = EscapeDeviceText(device.serialNumber);
    line.needsLabel = true;
    return;
  }
  if (!Give(device, given)) return;
  StartBoard(device, 0, 1, std::move(given));
}

// The label scanned for the board on `key`, if one waits for it.
std::optional<std::string> StationEngine::LabelFor(const std::string& key) {
  const auto byPort = labelsByPort_.find(ShownPort(key));
  if (byPort != labelsByPort_.end()) {
    std::string label = std::move(byPort->second);
    labelsByPort_.erase(byPort);
    return label;
  }
  return std::exchange(labelForAny_, std::nullopt);
}

void StationEngine::ScanLabel(std::string label, std::string port) {
  if (label.empty()) return;
  const auto waiting =
      std::find_if(unlabelled_.begin(), unlabelled_.end(), [&](const HidDeviceInfo& device) {
        return port.empty() || ShownPort(PortKey(device)) == port;
      });
  if (waiting == unlabelled_.end() || stopping_) {
    // For the next board, there or anywhere.
    if (port.empty()) {
      labelForAny_ = std::move(label);
    } else {
      labelsByPort_[port] = std::move(label);
    }
    return;
  }
  const HidDeviceInfo device = *waiting;
  unlabelled_.erase(waiting);
  table_.At(ShownPort(PortKey(device))).needsLabel = false;
  Given given;
  given.label = std::move(label);
  KeepLabel(device, given.label);
  if (Give(device, given)) StartBoard(device, 0, 1, std::move(given));
  Refresh();
}

void StationEngine::KeepLabel(const HidDeviceInfo& device, const std::string& label) {
  // A board without a serial cannot be told again: it is scanned again.
  if (device.serialNumber.empty()) return;
  if (labelsBySerial_.insert_or_assign(device.serialNumber, label).second) {
    labelledSerials_.push_back(device.serialNumber);
    if (labelledSerials_.size() > kLabelsKept) {
      labelsBySerial_.erase(labelledSerials_.front());
      labelledSerials_.pop_front();
    }
  }
}

// The board's own value and bytes, its value marked taken; false, the
// station stopping, when there is none or it could not be marked.
bool StationEngine::Give(const HidDeviceInfo& device, Given& given) {
  given.bytes = settings_.bytes;
  if (!settings_.values) return true;
  std::string error;
  const ValueSource::Taken taken = settings_.values->Take(device.serialNumber, given.value, error);
  if (taken == ValueSource::Taken::Value) {
    given.patched = true;
    given.bytes = Patched(settings_.bytes, settings_.patchOffset, given.value.bytes);
    Sha256 hash;
    hash.Update(*given.bytes);
    given.sha256 = hash.HexDigest();
    return true;
  }
  PortLine& line = table_.At(ShownPort(PortKey(device)));
  line.state = PortState::Failed;
  line.serial = EscapeDeviceText(device.serialNumber);
  line.attempt = 0;
  if (taken == ValueSource::Taken::UsedUp) {
    line.reason = "not written: no value is left";
    if (!valuesUsedUp_) {
      listener_.Message({OperatorMessage::ValuesUsedUp,
                         "every value of " + settings_.valuesName +
                             " is used: no board is written without its value; stopping"});
    }
    valuesUsedUp_ = true;
    stopping_ = true;
  } else {
    line.reason = "not written: its value could not be marked taken";
    listener_.Message(
        {OperatorMessage::RecordLost,
         "cannot mark a value taken in " + settings_.valuesName + ": " + error + "; stopping"});
    logFailed_ = true;
    StopAll();
  }
  return false;
}

// The boards whose open is due to be tried again.
void StationEngine::RetryOpens(std::chrono::steady_clock::time_point now) {
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (it->second.due > now) {
      ++it;
      continue;
    }
    const PendingOpen pending = it->second;
    it = retries_.erase(it);
    StartBoard(pending.device, pending.attempt, pending.tries, pending.given);
  }
}

// `attempt` 0: a new attempt at the board; otherwise the one whose open is
// tried again, for the `tries`-th time.
void StationEngine::StartBoard(const HidDeviceInfo& device, std::uint32_t attempt, int tries,
                               Given given) {
  const std::size_t id = nextId_++;
  auto made = std::make_unique<Board>();
  Board& board = *made;
  boards_.emplace(id, std::move(made));
  board.device = device;
  board.key = PortKey(device);
  board.attempt = attempt != 0 ? attempt : attempts_.Next(device.serialNumber, board.key);
  board.given = std::move(given);
  board.update = std::make_unique<QueuedUpdate>(backend_, events_, id, device, settings_.imagePath,
                                                settings_.timeout);
  // Every board gets the bytes read at the start, whatever the file holds
  // now, with its own value when it has one.
  board.update->SetImageOpener(
      [bytes = board.given.bytes](const std::string&) { return OpenMemoryImage(bytes); });
  // No monitor of its own: the station hands it the removal of its node.
  board.update->ReadReplies();
  PortLine& line = table_.At(ShownPort(board.key));
  line.state = PortState::Writing;
  line.serial = EscapeDeviceText(device.serialNumber);
  line.block = 0;
  line.blocks = 0;
  line.attempt = board.attempt;
  line.reason.clear();
  line.needsLabel = false;
  if (tries == 1) listener_.Started(device);
  board.started = clock_();
  const UpdateEngine::StartResult result = board.update->Start(settings_.kind);
  if (result == UpdateEngine::StartResult::Started) return;
  if (result == UpdateEngine::StartResult::NoDevice && !board.update->link().identityChanged() &&
      tries < kOpenTries) {
    // Not named yet: its lines so far are dropped with it.
    retries_[board.key] = {device, board.attempt, tries + 1, clock_() + kOpenRetryInterval,
                           board.given};
    board.update->Shutdown();
    boards_.erase(id);
    return;
  }
  board.update->EndUnstarted(result);
}

void StationEngine::Logged(Board& board, const std::string& text) {
  ShowProgressOf(board);
  // No output says a board passed before its record is on disk.
  if (text == log_line::kSuccess || !board.held.empty()) {
    board.held.push_back(text);
    return;
  }
  listener_.Log(board.device, text);
}

void StationEngine::ShowProgressOf(Board& board) {
  if (const std::optional<std::uint32_t> block = board.update->UntoldBlock())
    listener_.Progress(board.device, *block, board.update->total());
}

void StationEngine::Finish(std::size_t id, RunStatus status) {
  const auto found = boards_.find(id);
  if (found == boards_.end()) return;
  Board& board = *found->second;
  ShowProgressOf(board);
  const double seconds = SecondsBetween(board.started, clock_());
  if (board.reason.empty() && status != RunStatus::Success)
    board.reason = std::string(StatusName(status));

  AttemptRecord record = RecordOf(board, status, seconds);
  // On disk before the board is shown as passed.
  if (!Keep(record) && status == RunStatus::Success) status = RunStatus::NotRecorded;

  PortLine& line = table_.At(ShownPort(board.key));
  line.seconds = seconds;
  line.attempt = board.attempt;
  Verdict verdict = Verdict::Failed;
  if (status == RunStatus::Success) {
    verdict = Verdict::Passed;
    line.state = PortState::Passed;
  } else if (status == RunStatus::Interrupted) {
    verdict = Verdict::Interrupted;
    line.state = PortState::Interrupted;
  } else {
    line.state = PortState::Failed;
    line.reason = status == RunStatus::NotRecorded ? std::string(kNotRecordedWords) : board.reason;
  }
  tally_.Count(BoardKey(board.device.serialNumber, board.key), verdict);
  if (status == RunStatus::NotRecorded) {
    listener_.Log(board.device, kNotRecordedLine);
  } else {
    for (const std::string& text : board.held) listener_.Log(board.device, text);
  }
  listener_.Result(board.device, {status, board.attempt, seconds, record});
  board.update->Shutdown();
  boards_.erase(found);
  if (settings_.count != 0 && !countReached_ && tally_.figures().passed >= settings_.count) {
    // The boards being written now are finished: a board is never cut short for a count.
    countReached_ = true;
    stopping_ = true;
  }
  // The board may have left while it was written, or another taken its port.
  if (!stopping_) Rescan();
  Refresh();
}

AttemptRecord StationEngine::RecordOf(const Board& board, RunStatus status, double seconds) const {
  AttemptRecord record;
  record.utcTime = UtcTimeNow();
  record.host = settings_.host;
  record.port = board.device.port;
  record.serial =
      settings_.toUtf8 ? settings_.toUtf8(board.device.serialNumber) : board.device.serialNumber;
  record.loaderVersion = board.loaderVersion;
  record.kind = settings_.kind;
  record.imageName = settings_.imageName;
  record.imageBytes = settings_.imageBytes;
  record.imageSha256 = settings_.imageSha256;
  record.status = std::string(StatusName(status));
  record.reason = status == RunStatus::Success ? std::string() : board.reason;
  record.seconds = seconds;
  record.attempt = board.attempt;
  record.perBoard = settings_.values != nullptr || settings_.labels != EngineSettings::Labels::None;
  if (board.given.patched) {
    record.patch = board.given.value.text;
    record.patchOffset = settings_.patchOffset;
    record.boardSha256 = board.given.sha256;
  }
  record.label = board.given.label;
  return record;
}

// The log file first, then the journal: a success the file could not keep
// goes to the journal as what it is, so that both say the same of it.
// False when the log file could not keep it.
bool StationEngine::Keep(AttemptRecord& record) {
  bool kept = true;
  std::string error;
  if (settings_.logFile && !settings_.logFile->Record(record, error)) {
    // A record that cannot be kept stops the station: no board is written
    // without its line.
    listener_.Message({OperatorMessage::RecordLost,
                       "cannot write to " + settings_.logName + ": " + error + "; stopping"});
    logFailed_ = true;
    kept = false;
    StopAll();
    if (record.status == StatusName(RunStatus::Success)) {
      record.status = std::string(StatusName(RunStatus::NotRecorded));
      record.reason = kNotRecordedWords;
    }
  }
  if (settings_.journal && !settings_.journal->Record(record, error) && !journalWarned_) {
    // The log file stays the record; the journal's loss is told once.
    listener_.Message({OperatorMessage::JournalLost, "the journal cannot be written: " + error});
    journalWarned_ = true;
  }
  return kept;
}

// Ends every update being written; their ends come through the queue.
void StationEngine::StopAll() {
  stopping_ = true;
  for (auto& [id, board] : boards_) board->update->Abort();
}

void StationEngine::Interrupt() {
  if (interrupted_) return;
  interrupted_ = true;
  stopping_ = true;
  listener_.Message({OperatorMessage::Interrupted, {}});
  // Each shutdown aborts its update and joins the worker, whose last lines
  // and end are queued by the time it returns.
  for (auto& [id, board] : boards_) board->update->Shutdown();
  HandleQueued(events_, [this](const EventQueue::Event& event) { Handle(event); });
  std::vector<std::size_t> left;
  for (const auto& [id, board] : boards_) left.push_back(id);
  for (const std::size_t id : left) Finish(id, RunStatus::Interrupted);
}

// The boards' progress as the ports' lines and the listener have it.
void StationEngine::Refresh() {
  for (auto& [id, board] : boards_) {
    ShowProgressOf(*board);
    const QueuedUpdate& update = *board->update;
    if (update.total() > 0) {
      PortLine& line = table_.At(ShownPort(board->key));
      line.block = update.position();
      line.blocks = update.total();
    }
  }
  listener_.Changed(table_.lines(), tally_.figures());
}

int StationEngine::exitStatus() const {
  if (logFailed_) return kExitRecordLost;
  // A board came that could not be written without its value.
  if (valuesUsedUp_) return kExitUpdateFailed;
  const TallyFigures& figures = tally_.figures();
  return figures.failed + figures.interrupted > 0 ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace tzv::station
