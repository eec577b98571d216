// The production station's board life cycle, for whichever front end shows
// it (the terminal's --station, a station window): each board written once as
// it arrives on a port, with the image's bytes kept in memory, left alone
// until it leaves; every attempt recorded, then counted. Driven from the
// owner's thread by the events of the queue and a clock's ticks; what changed
// goes to a listener on that same thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "station/attempt_record.h"
#include "station/recent_attempts.h"
#include "station/shift_tally.h"
#include "station/station_ports.h"
#include "station/value_source.h"
#include "update/event_queue.h"
#include "update/memory_image.h"
#include "update/queued_owner.h"
#include "update/queued_update.h"
#include "update/run_status.h"
#include "update/update_session.h"

namespace tzv::station {

using EngineClock = std::function<std::chrono::steady_clock::time_point()>;

// A board that has just arrived may not open yet: udev has not given its
// node its rights, or another program (a modem probe, Wine's HID bus) holds
// it a moment. It is tried again this often, this many times, before it is
// named as failed; nothing was sent to it meanwhile.
inline constexpr int kOpenTries = 10;
inline constexpr auto kOpenRetryInterval = std::chrono::milliseconds(300);
// Boards are found by the system's notices; a look this often as well finds
// one whose notice was lost (a monitor that overflowed).
inline constexpr auto kRescanInterval = std::chrono::seconds(2);

// A board written whose record could not be kept, in every output's words:
// it must not go out as passed.
inline constexpr char kNotRecordedWords[] =
    "written, but its record could not be kept: set it apart and write it again";
inline constexpr char kNotRecordedLine[] =
    "Error: Written, but its record could not be kept: set it apart and write it again!!!\r\n";

struct EngineSettings {
  UpdateTarget kind = TargetApp;
  std::string imagePath;  // as the operator gave it; what the updates are told
  std::string imageName;  // the records' name of it, UTF-8, without its folder
  std::uint64_t imageBytes = 0;
  std::string imageSha256;
  ImageBytes bytes;                // what every board gets, whatever the file holds now
  std::vector<std::string> ports;  // the boards on these only; empty: on any
  std::uint32_t count = 0;         // the station stops once this many passed; 0: never
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::string host;  // the records' station
  // The log file, whose loss stops the station, and the journal, whose loss
  // is told and borne; either may be missing.
  std::unique_ptr<AttemptSink> logFile;
  std::string logName;  // the log file as the operator's messages name it
  std::unique_ptr<AttemptSink> journal;
  // What the log holds of earlier runs: a board's next attempt goes on from its last.
  std::vector<PastAttempt> past;
  // The records are UTF-8; where the system's device text is not (Windows'
  // ANSI code page), this converts a serial. Kept as it is when empty.
  std::function<std::string(const std::string&)> toUtf8;
  // Per-board values: each board gets `bytes` with its own value of
  // `values` at `patchOffset` (checked at the start: PatchRefusal). Null:
  // every board gets `bytes` as they are.
  std::unique_ptr<ValueSource> values;
  std::uint64_t patchOffset = 0;
  std::string valuesName;  // the values' marks as the operator's messages name them
  // Whether labels are scanned (ScanLabel) and recorded, and whether a
  // board arriving without one waits for it, unwritten.
  enum class Labels {
    None,
    Scanned,
    Required,
  } labels = Labels::None;
};

// How one attempt at a board ended, once it is recorded.
struct BoardResult {
  RunStatus status = RunStatus::Success;
  std::uint32_t attempt = 1;
  double seconds = 0;
  AttemptRecord record;  // as the log file was given it
};

// What the operator is to be told apart from the boards' lines.
struct OperatorMessage {
  enum Kind {
    RecordLost,   // the log file could not keep a record: the station stops
    JournalLost,  // the journal could not keep one (told once)
    Interrupted,  // the station's end was asked for
    // No value is left for the next board: the station stops before it.
    ValuesUsedUp,
  } kind = RecordLost;
  // "cannot write to LOG: REASON; stopping"; empty with Interrupted
  std::string text;
};

class StationListener {
 public:
  virtual ~StationListener() = default;
  // A board there at the start: named, never written.
  virtual void Present(const HidDeviceInfo& device) = 0;
  // An attempt at `device` begins (not again for the retries of its open).
  virtual void Started(const HidDeviceInfo& device) = 0;
  // One of the update's lines, in order; "Update Success." and what follows
  // it only once the record is kept.
  virtual void Log(const HidDeviceInfo& device, const std::string& text) = 0;
  // The block being sent, at most once a tick or a line.
  virtual void Progress(const HidDeviceInfo& device, std::uint32_t position,
                        std::uint32_t total) = 0;
  virtual void Result(const HidDeviceInfo& device, const BoardResult& result) = 0;
  virtual void Message(const OperatorMessage& message) = 0;
  // The ports' lines or the tally may have changed: on every tick and after
  // every result.
  virtual void Changed(const std::vector<PortLine>& ports, const TallyFigures& tally) = 0;
};

class StationEngine {
 public:
  // The queue's run index of the station's own notices; boards count from 0.
  static constexpr std::size_t kNotices = std::numeric_limits<std::size_t>::max();

  // The boards' events come through `events`, which the owner's thread
  // hands back to Handle; `clock` times the attempts and their retries.
  StationEngine(EngineSettings settings, HidBackend& backend, EventQueue& events,
                StationListener& listener, EngineClock clock);
  ~StationEngine();
  StationEngine(const StationEngine&) = delete;
  StationEngine& operator=(const StationEngine&) = delete;

  // Follows the system's notices (through the queue, as kNotices) and names
  // the boards there already, which are left alone.
  void Begin();
  // One event of the queue: a notice, a board's line, progress or end, or
  // the operator's interrupt.
  void Handle(const EventQueue::Event& event);
  // The clock's tick, at `now`: opens due again, progress, the lost notices' look.
  void Tick(std::chrono::steady_clock::time_point now);
  // No board is begun any more; those being written are finished.
  void Stop() { stopping_ = true; }
  // Every board being written is ended now, as interrupted.
  void Interrupt();
  // Stops following the notices.
  void End();
  // A label scanned: bound to the board waiting for one on `port` (as the
  // ports' lines name it), or with no port to the board that waits longest;
  // with none waiting, to the next board to arrive (on `port` when given).
  // A later label for the same place replaces an earlier one.
  void ScanLabel(std::string label, std::string port);

  // Stopped, and no board is being written any more.
  bool done() const { return stopping_ && boards_.empty(); }
  // No board is being written or waits for its open to be tried again.
  bool idle() const { return boards_.empty() && retries_.empty(); }
  bool countReached() const { return countReached_; }
  const TallyFigures& figures() const { return tally_.figures(); }
  const std::vector<PortLine>& ports() const { return table_.lines(); }
  // 0 when every board's last attempt passed, 1 when one's did not or a
  // board was left unwritten for want of a value, 5 when a record (or a
  // value's mark) could not be kept.
  int exitStatus() const;

 private:
  // What one board is given: its value, its bytes and its label.
  struct Given {
    bool patched = false;
    PatchValue value;
    ImageBytes bytes;
    std::string sha256;  // of `bytes`, when patched
    std::string label;
  };
  struct PendingOpen {
    HidDeviceInfo device;
    std::uint32_t attempt = 1;
    int tries = 1;
    std::chrono::steady_clock::time_point due;
    Given given;
  };
  struct Board {
    HidDeviceInfo device;
    std::string key;
    std::unique_ptr<QueuedUpdate> update;
    std::chrono::steady_clock::time_point started;
    std::uint32_t attempt = 1;
    Given given;
    std::string loaderVersion;
    std::string reason;  // the first error's words
    // "Update Success." and what follows it: told only once the record is kept.
    std::vector<std::string> held;
  };

  std::vector<HidDeviceInfo> Present();
  void Noticed(const DeviceNotice& notice);
  void Left(const std::string& key);
  bool Writing(const std::string& key) const;
  void Rescan();
  void RetryOpens(std::chrono::steady_clock::time_point now);
  void Arrived(const HidDeviceInfo& device);
  std::optional<std::string> LabelFor(const std::string& key);
  bool Give(const HidDeviceInfo& device, Given& given);
  void StartBoard(const HidDeviceInfo& device, std::uint32_t attempt, int tries, Given given);
  void Logged(Board& board, const std::string& text);
  void ShowProgressOf(Board& board);
  void Finish(std::size_t id, RunStatus status);
  AttemptRecord RecordOf(const Board& board, RunStatus status, double seconds) const;
  bool Keep(AttemptRecord& record);
  void StopAll();
  void Refresh();

  EngineSettings settings_;
  HidBackend& backend_;
  EventQueue& events_;
  StationListener& listener_;
  const EngineClock clock_;
  std::unique_ptr<DeviceMonitor> monitor_;
  // The node of the board on each port (by its key) as last seen.
  std::map<std::string, std::string> seen_;
  std::map<std::size_t, std::unique_ptr<Board>> boards_;  // being written
  std::map<std::string, PendingOpen> retries_;            // by key
  // Boards that wait for their label, by key, in the order they came.
  std::vector<HidDeviceInfo> unlabelled_;
  // Labels scanned before their board came: by port key, and for any port.
  std::map<std::string, std::string> labelsByPort_;
  std::optional<std::string> labelForAny_;
  // The label each board with a serial was given, the last kLabelsKept of
  // them: plugged back after a failure it keeps its label, as its value.
  static constexpr std::size_t kLabelsKept = 1024;
  std::map<std::string, std::string> labelsBySerial_;
  std::deque<std::string> labelledSerials_;  // oldest first
  void KeepLabel(const HidDeviceInfo& device, const std::string& label);
  std::size_t nextId_ = 0;
  PortTable table_;
  AttemptCounter attempts_;
  ShiftTally tally_;
  std::chrono::steady_clock::time_point nextRescan_;
  bool journalWarned_ = false;
  bool stopping_ = false;
  bool interrupted_ = false;
  bool logFailed_ = false;
  bool countReached_ = false;
  bool valuesUsedUp_ = false;
};

}  // namespace tzv::station
