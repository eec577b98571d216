// The station's engine driven directly, as a front end drives it: boards of
// a bench plugged and pulled, the queue pumped until the engine has heard
// what the case waits for, and the engine's clock a fake one moved by hand.
#include "station/station_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_device.h"
#include "station/marks_file.h"
#include "station/value_source.h"
#include "update/sha256.h"
#include "update_rig.h"

namespace tzv::station {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Holds an open board's writes after the first `free` of them until the test
// lets them go, or the link interrupts them: a board kept "being written"
// without any clock.
class Gate {
 public:
  explicit Gate(std::size_t free) : free_(free) {}
  // Waits while held; false when `interrupted` (under the gate's lock) ended the wait.
  bool Pass(const bool& interrupted) {
    std::unique_lock lock(mutex_);
    if (passed_++ < free_) return true;
    changed_.wait(lock, [&] { return open_ || interrupted; });
    return !interrupted;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Interrupt(bool& interrupted) {
    std::lock_guard lock(mutex_);
    interrupted = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t free_;
  std::size_t passed_ = 0;
  bool open_ = false;
};

class GatedConnection : public HidConnection {
 public:
  GatedConnection(std::unique_ptr<HidConnection> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
    return inner_->Read(buffer);
  }
  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override {
    if (!gate_->Pass(interrupted_)) return WriteStatus::Failed;
    return inner_->Write(report, timeout);
  }
  void Interrupt() override {
    gate_->Interrupt(interrupted_);
    inner_->Interrupt();
  }

 private:
  std::unique_ptr<HidConnection> inner_;
  std::shared_ptr<Gate> gate_;
  bool interrupted_ = false;  // under the gate's lock
};

// Ports with a board or none; each plug is a new board on a new node. Its
// notices go to the monitor the engine starts.
class Bench : public HidBackend {
 public:
  std::string Plug(const std::string& port, const std::string& serial,
                   VirtualDeviceOptions options = {}, std::shared_ptr<Gate> gate = nullptr) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = "virtual:bench-" + std::to_string(++plugs_);
      options.identity.path = path;
      options.identity.port = port;
      options.identity.serialNumber = serial;
      boards_[port] = {std::make_shared<VirtualDevice>(options), std::move(gate), path};
    }
    Deliver({kDeviceArrival, kDevTypeDeviceInterface, path});
    return path;
  }

  void Pull(const std::string& port) {
    std::shared_ptr<VirtualDevice> leaving;
    std::string path;
    {
      std::lock_guard lock(mutex_);
      leaving = boards_.at(port).device;
      path = boards_.at(port).path;
      boards_.erase(port);
      gone_.push_back(leaving);  // its connections may still be held
    }
    leaving->Unplug();
    Deliver({kDeviceRemoveComplete, kDevTypeDeviceInterface, path});
  }

  std::shared_ptr<VirtualDevice> On(const std::string& port) {
    std::lock_guard lock(mutex_);
    return boards_.at(port).device;
  }
  int Opens(const std::string& port) {
    std::lock_guard lock(mutex_);
    return opens_[port];
  }
  // The next `count` opens on `port` fail, as a node whose rights udev has not set yet.
  void RefuseOpens(const std::string& port, int count) {
    std::lock_guard lock(mutex_);
    refused_[port] = count;
  }

  std::vector<HidDeviceInfo> Enumerate() override {
    std::lock_guard lock(mutex_);
    std::vector<HidDeviceInfo> present;
    for (auto& [port, board] : boards_) {
      for (HidDeviceInfo& info : board.device->Enumerate()) present.push_back(std::move(info));
    }
    return present;
  }

  OpenResult Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    for (auto& [port, board] : boards_) {
      // One that unplugged itself is listed no more, and opens no more.
      if (board.path != path || board.device->Enumerate().empty()) continue;
      ++opens_[port];
      if (refused_[port] > 0) {
        --refused_[port];
        return {nullptr, "Permission denied"};
      }
      OpenResult opened = board.device->Open(path);
      if (opened.connection && board.gate)
        opened.connection =
            std::make_unique<GatedConnection>(std::move(opened.connection), board.gate);
      return opened;
    }
    return {nullptr, "No such device"};
  }

  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    return std::make_unique<DeviceMonitor>();
  }

 private:
  struct Board {
    std::shared_ptr<VirtualDevice> device;
    std::shared_ptr<Gate> gate;
    std::string path;
  };
  void Deliver(const DeviceNotice& notice) {
    NoticeSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) sink(notice);
  }

  std::mutex mutex_;
  std::map<std::string, Board> boards_;
  std::vector<std::shared_ptr<VirtualDevice>> gone_;
  std::map<std::string, int> opens_;
  std::map<std::string, int> refused_;
  std::uint64_t plugs_ = 0;
  NoticeSink sink_;
};

// Keeps every record, or refuses them once told to. The engine's thread only.
class Sink : public AttemptSink {
 public:
  struct Kept {
    std::vector<AttemptRecord> records;
    bool refuse = false;
    std::function<void()> onRecord;  // as a record comes, before it is kept
  };
  explicit Sink(std::shared_ptr<Kept> kept) : kept_(std::move(kept)) {}
  bool Record(const AttemptRecord& record, std::string& error) override {
    if (kept_->onRecord) kept_->onRecord();
    if (kept_->refuse) {
      error = "No space left on device";
      return false;
    }
    kept_->records.push_back(record);
    return true;
  }

 private:
  std::shared_ptr<Kept> kept_;
};

// Everything the engine told, on the engine's thread.
struct Told : StationListener {
  struct Ended {
    std::string port;
    BoardResult result;
  };
  void Present(const HidDeviceInfo& device) override { present.push_back(device.port); }
  void Started(const HidDeviceInfo& device) override { started.push_back(device.port); }
  void Log(const HidDeviceInfo& device, const std::string& text) override {
    lines[device.port].push_back(text);
  }
  void Progress(const HidDeviceInfo& device, std::uint32_t position, std::uint32_t total) override {
    progress[device.port] = {position, total};
  }
  void Result(const HidDeviceInfo& device, const BoardResult& result) override {
    results.push_back({device.port, result});
  }
  void Message(const OperatorMessage& message) override { messages.push_back(message); }
  void Changed(const std::vector<PortLine>& ports, const TallyFigures& figures) override {
    lastPorts = ports;
    tally = figures;
  }

  std::vector<std::string> present;
  std::vector<std::string> started;
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> progress;
  std::vector<Ended> results;
  std::vector<OperatorMessage> messages;
  std::vector<PortLine> lastPorts;
  TallyFigures tally;
};

std::vector<std::uint8_t> Image(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

class StationEngineTest : public ::testing::Test {
 protected:
  StationEngineTest() : image_(std::make_shared<const std::vector<std::uint8_t>>(Image(3000))) {
    Sha256 hash;
    hash.Update(*image_);
    sha256_ = hash.HexDigest();
  }
  ~StationEngineTest() override {
    if (engine_) engine_->End();
    engine_.reset();
  }

  // The engine, begun; `change` adjusts its settings first.
  void Begin(const std::function<void(EngineSettings&)>& change = nullptr) {
    EngineSettings settings;
    settings.kind = TargetLoader;
    settings.imagePath = "/images/loader.bin";
    settings.imageName = "loader.bin";
    settings.imageBytes = image_->size();
    settings.imageSha256 = sha256_;
    settings.bytes = image_;
    settings.timeout = 5min;  // a board held at its gate waits, never times out
    settings.host = "bench-host";
    settings.logFile = std::make_unique<Sink>(log_);
    settings.logName = "/var/log/station.jsonl";
    settings.journal = std::make_unique<Sink>(journal_);
    if (change) change(settings);
    engine_ = std::make_unique<StationEngine>(std::move(settings), bench_, events_, told_,
                                              [this] { return now_; });
    engine_->Begin();
  }

  // Hands the engine what the queue holds until `done` holds; false when
  // nothing came for long (a hang, not a speed).
  bool PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
      const std::optional<EventQueue::Event> event =
          events_.Wait(std::chrono::steady_clock::now() + 30s);
      if (!event) return false;
      engine_->Handle(*event);
    }
    return true;
  }
  bool PumpResults(std::size_t count) {
    return PumpUntil([&] { return told_.results.size() >= count; });
  }
  // Moves the fake clock on and ticks the engine.
  void Advance(std::chrono::milliseconds by) {
    now_ += by;
    engine_->Tick(now_);
  }
  const PortLine* Line(const std::string& port) const {
    for (const PortLine& line : engine_->ports()) {
      if (line.port == port) return &line;
    }
    return nullptr;
  }

  ImageBytes image_;
  std::string sha256_;
  Bench bench_;
  EventQueue events_;
  Told told_;
  std::shared_ptr<Sink::Kept> log_ = std::make_shared<Sink::Kept>();
  std::shared_ptr<Sink::Kept> journal_ = std::make_shared<Sink::Kept>();
  SteadyTime now_ = SteadyTime{} + 1h;
  std::unique_ptr<StationEngine> engine_;
};

TEST_F(StationEngineTest, ABoardIsWrittenOnceAndLeftAloneUntilUnpluggedAndAReplugIsItsNextAttempt) {
  Begin();
  std::vector<std::string> toldBeforeRecord;
  log_->onRecord = [&] { toldBeforeRecord = told_.lines["1-1"]; };
  bench_.Plug("1-1", "SER-A");
  ASSERT_TRUE(PumpResults(1));
  log_->onRecord = nullptr;
  const BoardResult& first = told_.results[0].result;
  EXPECT_EQ(first.status, RunStatus::Success);
  EXPECT_EQ(first.attempt, 1u);
  EXPECT_EQ(bench_.On("1-1")->ReceivedImage(), tzv::testing::Padded(*image_));
  // The record, as both sinks got it, with the version the update heard.
  ASSERT_EQ(log_->records.size(), 1u);
  const AttemptRecord& record = log_->records[0];
  EXPECT_EQ(record.status, "success");
  EXPECT_EQ(record.loaderVersion, "TZV BL 1.02");
  EXPECT_EQ(record.reason, "");
  EXPECT_EQ(record.serial, "SER-A");
  EXPECT_EQ(record.port, "1-1");
  EXPECT_EQ(record.host, "bench-host");
  EXPECT_EQ(record.imageName, "loader.bin");
  EXPECT_EQ(record.imageSha256, sha256_);
  EXPECT_EQ(journal_->records.size(), 1u);
  // "Update Success." comes after the record, as the board's last line.
  ASSERT_FALSE(toldBeforeRecord.empty());
  for (const std::string& line : toldBeforeRecord) EXPECT_NE(line, log_line::kSuccess);
  ASSERT_FALSE(told_.lines["1-1"].empty());
  EXPECT_EQ(told_.lines["1-1"].back(), log_line::kSuccess);
  EXPECT_EQ(Line("1-1")->state, PortState::Passed);
  // The listener saw the port passed and counted, and the last block of 12 sent.
  ASSERT_EQ(told_.lastPorts.size(), 1u);
  EXPECT_EQ(told_.lastPorts[0].state, PortState::Passed);
  EXPECT_EQ(told_.tally.passed, 1u);
  EXPECT_EQ(told_.progress["1-1"], (std::pair<std::uint32_t, std::uint32_t>{12, 12}));

  // Ticks, the lost notices' look and another board's notice leave it alone.
  const std::uint32_t chunks = bench_.On("1-1")->dataChunks();
  for (int tick = 0; tick < 30; ++tick) Advance(100ms);
  bench_.Plug("1-2", "SER-B");
  ASSERT_TRUE(PumpResults(2));
  EXPECT_EQ(told_.results[1].port, "1-2");
  EXPECT_EQ(bench_.On("1-1")->dataChunks(), chunks);
  EXPECT_EQ(bench_.Opens("1-1"), 1);

  // Pulled: the port waits; plugged back: the same board's second attempt.
  bench_.Pull("1-1");
  ASSERT_TRUE(PumpUntil([&] { return Line("1-1")->state == PortState::Waiting; }));
  bench_.Plug("1-1", "SER-A");
  ASSERT_TRUE(PumpResults(3));
  EXPECT_EQ(told_.results[2].port, "1-1");
  EXPECT_EQ(told_.results[2].result.attempt, 2u);
  EXPECT_EQ(log_->records.back().attempt, 2u);
  EXPECT_EQ((std::vector<std::string>{"1-1", "1-2", "1-1"}), told_.started);
  EXPECT_EQ(told_.tally.attempts, 3u);
  EXPECT_EQ(told_.tally.boards, 2u);
  EXPECT_FALSE(engine_->done());
  EXPECT_EQ(engine_->exitStatus(), 0);
}

TEST_F(StationEngineTest, ABoardPresentAtTheStartIsNamedAndNotWritten) {
  bench_.Plug("2-1", "SER-P");
  Begin();
  EXPECT_EQ(told_.present, std::vector<std::string>{"2-1"});
  EXPECT_EQ(Line("2-1")->state, PortState::PresentAtStart);
  for (int tick = 0; tick < 30; ++tick) Advance(100ms);
  EXPECT_TRUE(told_.started.empty());
  EXPECT_EQ(bench_.Opens("2-1"), 0);
  // Once it was pulled and plugged back it is a board to write.
  bench_.Pull("2-1");
  bench_.Plug("2-1", "SER-P");
  ASSERT_TRUE(PumpResults(1));
  EXPECT_EQ(told_.results[0].result.status, RunStatus::Success);
  EXPECT_EQ(told_.results[0].result.attempt, 1u);
}

TEST_F(StationEngineTest, AnOpenIsTriedAgainOnTheClockAndFailsAfterItsTries) {
  struct Case {
    int refusals;
    RunStatus status;
    int opens;
  };
  const std::vector<Case> cases = {
      {3, RunStatus::Success, 4},
      {kOpenTries - 1, RunStatus::Success, kOpenTries},
      {kOpenTries, RunStatus::NoDevice, kOpenTries},
  };
  Begin();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.refusals);
    const std::string port = "3-" + std::to_string(i + 1);
    bench_.RefuseOpens(port, c.refusals);
    const std::string path = bench_.Plug(port, "SER-3" + std::to_string(i));
    ASSERT_TRUE(PumpUntil([&] { return bench_.Opens(port) == 1; }));
    // Not again before its interval on the engine's clock, however often ticked.
    for (int tick = 0; tick < 5; ++tick) engine_->Tick(now_);
    Advance(kOpenRetryInterval - 1ms);
    EXPECT_EQ(bench_.Opens(port), 1);
    for (int tries = 2; tries <= c.opens; ++tries) {
      Advance(tries == 2 ? 1ms : kOpenRetryInterval);
      ASSERT_EQ(bench_.Opens(port), tries);
    }
    ASSERT_TRUE(PumpResults(i + 1));
    // No try after the last.
    for (int tick = 0; tick < 10; ++tick) Advance(kOpenRetryInterval);
    EXPECT_EQ(bench_.Opens(port), c.opens);
    // Named once, however many tries its open took.
    EXPECT_EQ(told_.started.size(), i + 1);
    EXPECT_EQ(told_.results[i].port, port);
    const BoardResult& result = told_.results[i].result;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.attempt, 1u);
    if (c.status == RunStatus::NoDevice) {
      // The reason the open gave, not the port line.
      EXPECT_EQ(result.record.reason, "Can't open " + path + ": Permission denied");
      EXPECT_EQ(Line(port)->state, PortState::Failed);
      EXPECT_EQ(Line(port)->reason, result.record.reason);
    }
  }
}

// What each end of an update becomes: its status, its record's reason and
// version, its port's line.
TEST_F(StationEngineTest, EachEndIsRecordedWithItsReason) {
  struct Case {
    const char* name;
    VirtualDeviceOptions options;
    RunStatus status;
    std::string reason;
    std::string version;
    PortState state = PortState::Failed;
  };
  const auto with = [](auto change) {
    VirtualDeviceOptions options;
    change(options);
    return options;
  };
  const std::vector<Case> cases = {
      {"passed", {}, RunStatus::Success, "", "TZV BL 1.02", PortState::Passed},
      {"refused at its length", with([](auto& o) { o.rejectAt = RejectPoint::Length; }),
       RunStatus::Rejected, "Wrong boot loader file", "TZV BL 1.02"},
      // No line named the cause: the status word does.
      {"refused at its selector", with([](auto& o) { o.rejectAt = RejectPoint::Select; }),
       RunStatus::Rejected, "rejected", "TZV BL 1.02"},
      {"unplugged while written", with([](auto& o) { o.unplugAfterChunk = 5; }), RunStatus::Removed,
       "Device removed", "TZV BL 1.02", PortState::Waiting},
      {"writes failing", with([](auto& o) { o.failWritesAfter = 6; }), RunStatus::WriteFailed,
       "Can't write to device", "TZV BL 1.02"},
  };
  Begin();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string port = "4-" + std::to_string(i + 1);
    bench_.Plug(port, "SER-4" + std::to_string(i), c.options);
    ASSERT_TRUE(PumpResults(i + 1));
    const BoardResult& result = told_.results[i].result;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.record.status, StatusName(c.status));
    EXPECT_EQ(result.record.reason, c.reason);
    EXPECT_EQ(result.record.loaderVersion, c.version);
    EXPECT_EQ(log_->records.at(i).reason, c.reason);
    // A board that left while it was written leaves its port waiting.
    EXPECT_EQ(Line(port)->state, c.state);
    if (c.state == PortState::Failed) {
      EXPECT_EQ(Line(port)->reason, c.reason);
    }
  }
  EXPECT_EQ(engine_->exitStatus(), 1);
}

TEST_F(StationEngineTest, AttemptsGoOnFromTheLogsRecentOnes) {
  Begin([](EngineSettings& settings) {
    settings.past = {{"SER-S", "5-1", 4}, {"", "5-2", 2}, {"SER-T", "", 1}};
  });
  struct Case {
    std::string port;
    std::string serial;
    std::uint32_t attempt;
  };
  // By serial whatever its port; a board without one by its port.
  const std::vector<Case> cases = {
      {"5-1", "SER-S", 5}, {"5-2", "", 3}, {"5-3", "SER-T", 2}, {"5-4", "SER-NEW", 1}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].port);
    bench_.Plug(cases[i].port, cases[i].serial);
    ASSERT_TRUE(PumpResults(i + 1));
    EXPECT_EQ(told_.results[i].result.attempt, cases[i].attempt);
    EXPECT_EQ(log_->records[i].attempt, cases[i].attempt);
    EXPECT_EQ(Line(cases[i].port)->attempt, cases[i].attempt);
  }
}

TEST_F(StationEngineTest, TheCountReachedFinishesTheBoardsBeingWritten) {
  Begin([](EngineSettings& settings) { settings.count = 1; });
  const auto held = std::make_shared<Gate>(6);
  bench_.Plug("6-2", "SER-HELD", {}, held);
  bench_.Plug("6-1", "SER-FREE");
  ASSERT_TRUE(PumpResults(1));
  EXPECT_EQ(told_.results[0].port, "6-1");
  EXPECT_TRUE(engine_->countReached());
  // The held board is still being written: the engine is not done with it.
  EXPECT_FALSE(engine_->done());
  // No board is begun once the count is reached.
  bench_.Plug("6-3", "SER-LATE");
  // Its time is the engine's clock's.
  Advance(1500ms);
  held->Open();
  ASSERT_TRUE(PumpResults(2));
  ASSERT_TRUE(PumpUntil([&] { return engine_->done(); }));
  EXPECT_EQ(told_.results[1].port, "6-2");
  EXPECT_EQ(told_.results[1].result.status, RunStatus::Success);
  EXPECT_DOUBLE_EQ(told_.results[1].result.seconds, 1.5);
  EXPECT_DOUBLE_EQ(log_->records[1].seconds, 1.5);
  EXPECT_EQ(told_.started, (std::vector<std::string>{"6-1", "6-2"}));
  EXPECT_EQ(engine_->figures().passed, 2u);
  EXPECT_EQ(engine_->exitStatus(), 0);
}

TEST_F(StationEngineTest, AnInterruptEndsTheBoardsBeingWrittenAsInterrupted) {
  Begin();
  const auto held = std::make_shared<Gate>(6);
  bench_.Plug("7-1", "SER-I", {}, held);
  ASSERT_TRUE(PumpUntil([&] {
    const auto& lines = told_.lines["7-1"];
    return !lines.empty() && lines.back() == log_line::kUpdating;
  }));
  events_.PostInterrupt();
  ASSERT_TRUE(PumpUntil([&] { return engine_->done(); }));
  ASSERT_EQ(told_.results.size(), 1u);
  EXPECT_EQ(told_.results[0].result.status, RunStatus::Interrupted);
  EXPECT_EQ(log_->records.at(0).status, "interrupted");
  EXPECT_EQ(Line("7-1")->state, PortState::Interrupted);
  ASSERT_EQ(told_.messages.size(), 1u);
  EXPECT_EQ(told_.messages[0].kind, OperatorMessage::Interrupted);
  EXPECT_EQ(engine_->figures().interrupted, 1u);
  EXPECT_EQ(engine_->exitStatus(), 1);
}

TEST_F(StationEngineTest, ASuccessWhoseRecordCannotBeKeptIsNotRecordedAndStopsTheStation) {
  Begin();
  log_->refuse = true;
  bench_.Plug("8-1", "SER-N");
  ASSERT_TRUE(PumpResults(1));
  ASSERT_TRUE(PumpUntil([&] { return engine_->done(); }));
  const BoardResult& result = told_.results[0].result;
  EXPECT_EQ(result.status, RunStatus::NotRecorded);
  EXPECT_EQ(ExitFor(result.status), kExitRecordLost);
  // Never told as passed: the held success line gives way to the not-recorded one.
  for (const std::string& line : told_.lines["8-1"]) EXPECT_NE(line, log_line::kSuccess);
  EXPECT_EQ(told_.lines["8-1"].back(), kNotRecordedLine);
  // The journal says the same of it as the log would have.
  ASSERT_EQ(journal_->records.size(), 1u);
  EXPECT_EQ(journal_->records[0].status, "not-recorded");
  EXPECT_EQ(journal_->records[0].reason, kNotRecordedWords);
  ASSERT_EQ(told_.messages.size(), 1u);
  EXPECT_EQ(told_.messages[0].kind, OperatorMessage::RecordLost);
  EXPECT_EQ(told_.messages[0].text,
            "cannot write to /var/log/station.jsonl: No space left on device; stopping");
  EXPECT_EQ(Line("8-1")->state, PortState::Failed);
  EXPECT_EQ(Line("8-1")->reason, kNotRecordedWords);
  EXPECT_EQ(engine_->figures().failed, 1u);
  EXPECT_EQ(engine_->exitStatus(), kExitRecordLost);
  // Nothing more is written.
  bench_.Plug("8-2", "SER-M");
  for (int tick = 0; tick < 30; ++tick) Advance(100ms);
  EXPECT_EQ(told_.started, std::vector<std::string>{"8-1"});
}

// Each board its own value: the bytes it got hold it at the offset, and a
// board without a serial gets a new one each attempt, the first one spent.
TEST_F(StationEngineTest, EachBoardGetsItsOwnValueAndOneWithoutASerialANewOneEachAttempt) {
  tzv::testing::TempDir dir;
  std::string error;
  Begin([&](EngineSettings& settings) {
    settings.values = ValueSource::FromList(
        {"A1A1", "B2B2", "C3C3"}, false, MarksFile::Open((dir.path() / "v.used").string(), error));
    settings.patchOffset = 100;
    settings.valuesName = "v.used";
  });
  VirtualDeviceOptions leaves;
  leaves.unplugAfterChunk = 2;
  bench_.Plug("1-1", "", leaves);
  ASSERT_TRUE(PumpResults(1));
  EXPECT_NE(told_.results[0].result.status, RunStatus::Success);
  bench_.Pull("1-1");
  bench_.Plug("1-1", "");
  bench_.Plug("1-2", "SER-B");
  ASSERT_TRUE(PumpResults(3));
  std::map<std::string, std::vector<std::string>> patches;
  for (const AttemptRecord& record : log_->records) {
    EXPECT_TRUE(record.perBoard);
    EXPECT_EQ(record.patchOffset, 100u);
    EXPECT_EQ(record.imageSha256, sha256_) << "the base image's, as before";
    patches[record.port].push_back(record.patch);
  }
  // The board without a serial: its first value spent on the failed attempt.
  EXPECT_EQ(patches["1-1"], (std::vector<std::string>{"A1A1", "B2B2"}));
  EXPECT_EQ(patches["1-2"], std::vector<std::string>{"C3C3"});
  for (const auto& [port, value] : std::map<std::string, std::vector<std::uint8_t>>{
           {"1-1", {0xB2, 0xB2}}, {"1-2", {0xC3, 0xC3}}}) {
    std::vector<std::uint8_t> expected = *image_;
    expected[100] = value[0];
    expected[101] = value[1];
    EXPECT_EQ(bench_.On(port)->ReceivedImage(), tzv::testing::Padded(expected)) << port;
    Sha256 hash;
    hash.Update(expected);
    const auto record =
        std::find_if(log_->records.rbegin(), log_->records.rend(),
                     [&onPort = port](const AttemptRecord& r) { return r.port == onPort; });
    EXPECT_EQ(record->boardSha256, hash.HexDigest()) << port;
  }
  EXPECT_EQ((*image_)[100], Image(3000)[100]) << "the shift's image is never changed";
}

// Labels with two ports: a label for a port goes to its board, one for no
// port to the board that has waited longest; no board is written before.
TEST_F(StationEngineTest, RequiredLabelsHoldEachBoardUntilItsOwnIsScanned) {
  Begin([](EngineSettings& settings) { settings.labels = EngineSettings::Labels::Required; });
  bench_.Plug("1-1", "SER-A");
  ASSERT_TRUE(PumpUntil([&] { return Line("1-1") && Line("1-1")->needsLabel; }));
  bench_.Plug("1-2", "SER-B");
  ASSERT_TRUE(PumpUntil([&] { return Line("1-2") && Line("1-2")->needsLabel; }));
  EXPECT_EQ(DescribePort(*Line("1-2")), "1-2  board SER-B is here: scan its label");
  EXPECT_EQ(bench_.Opens("1-1") + bench_.Opens("1-2"), 0) << "nothing is sent before its label";
  engine_->ScanLabel("LBL-B", "1-2");
  ASSERT_TRUE(PumpResults(1));
  EXPECT_EQ(told_.results[0].port, "1-2");
  EXPECT_TRUE(Line("1-1")->needsLabel);
  engine_->ScanLabel("LBL-A", "");
  ASSERT_TRUE(PumpResults(2));
  ASSERT_EQ(log_->records.size(), 2u);
  EXPECT_EQ(log_->records[0].label, "LBL-B");
  EXPECT_EQ(log_->records[1].port, "1-1");
  EXPECT_EQ(log_->records[1].label, "LBL-A");
  EXPECT_TRUE(log_->records[1].patch.empty());
  // A label scanned before its board comes waits for it.
  bench_.Pull("1-1");
  engine_->ScanLabel("LBL-C", "");
  bench_.Plug("1-1", "SER-C");
  ASSERT_TRUE(PumpResults(3));
  EXPECT_EQ(log_->records[2].label, "LBL-C");
}

// A board with a serial keeps the label it was given: plugged back (after a
// failure, to be written again) it is written with it, without a new scan;
// one without a serial cannot be told again and waits for one.
TEST_F(StationEngineTest, ABoardPluggedBackKeepsItsLabel) {
  Begin([](EngineSettings& settings) { settings.labels = EngineSettings::Labels::Required; });
  bench_.Plug("1-1", "SER-A");
  ASSERT_TRUE(PumpUntil([&] { return Line("1-1") && Line("1-1")->needsLabel; }));
  engine_->ScanLabel("LBL-A", "");
  ASSERT_TRUE(PumpResults(1));
  bench_.Pull("1-1");
  bench_.Plug("1-1", "SER-A");
  ASSERT_TRUE(PumpResults(2));
  ASSERT_EQ(log_->records.size(), 2u);
  EXPECT_EQ(log_->records[1].label, "LBL-A");
  EXPECT_EQ(log_->records[1].attempt, 2u);
  bench_.Pull("1-1");
  bench_.Plug("1-1", "");
  ASSERT_TRUE(PumpUntil([&] { return Line("1-1") && Line("1-1")->needsLabel; }));
  EXPECT_EQ(log_->records.size(), 2u);
}

}  // namespace
}  // namespace tzv::station
