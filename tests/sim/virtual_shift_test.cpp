// A shift of virtual boards, followed and written as a station would: one
// update session per board that arrives, ended when the board leaves.
#include "sim/virtual_shift.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "update/update_session.h"
#include "update_rig.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tzv::testing::RecordingOwner;
using tzv::testing::TempDir;

struct Arrival {
  std::string path;
  std::string port;
  std::string serial;
  Clock::time_point at;
};

// One board being written: its own session, restricted to its node.
struct Writer {
  explicit Writer(HidBackend& backend) : session(backend, owner) {}
  RecordingOwner owner;
  UpdateSession session;
};

// The shift's boards, read by a tool whose reader is held back before each
// read: a loaded machine, where the reader thread gets the processor late.
class LateReader : public HidBackend {
 public:
  LateReader(HidBackend& backend, std::chrono::milliseconds lateBy)
      : backend_(backend), lateBy_(lateBy) {}
  std::vector<HidDeviceInfo> Enumerate() override { return backend_.Enumerate(); }
  OpenResult Open(const std::string& path) override {
    OpenResult opened = backend_.Open(path);
    if (opened.connection) {
      opened.connection = std::make_unique<Connection>(std::move(opened.connection), lateBy_);
    }
    return opened;
  }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return backend_.StartMonitor(std::move(sink));
  }

 private:
  class Connection : public HidConnection {
   public:
    Connection(std::unique_ptr<HidConnection> inner, std::chrono::milliseconds lateBy)
        : inner_(std::move(inner)), lateBy_(lateBy) {}
    ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
      std::this_thread::sleep_for(lateBy_);
      return inner_->Read(buffer);
    }
    WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                      std::chrono::milliseconds timeout) override {
      return inner_->Write(report, timeout);
    }
    void Interrupt() override { inner_->Interrupt(); }

   private:
    const std::unique_ptr<HidConnection> inner_;
    const std::chrono::milliseconds lateBy_;
  };

  HidBackend& backend_;
  const std::chrono::milliseconds lateBy_;
};

// Follows the shift's notices on one thread, as the station does: writes
// each board that arrives (unless told not to), forgets it when it leaves.
// The boards are written through `writeThrough` when given, else the shift.
class TestStation {
 public:
  TestStation(VirtualShift& shift, std::string image, bool write = true,
              HidBackend* writeThrough = nullptr)
      : shift_(shift),
        writeThrough_(writeThrough != nullptr ? *writeThrough : shift),
        image_(std::move(image)),
        write_(write) {
    monitor_ = shift_.StartMonitor([this](DeviceNotice notice) { Post(std::move(notice)); });
    shift_.SetOverListener([this] { Post(std::nullopt); });
  }
  ~TestStation() {
    shift_.SetOverListener(nullptr);
    writers_.clear();
    monitor_.reset();
  }

  // Begins the shift and follows it until it is over: true, or false when it
  // did not end within `limit`.
  bool Run(std::chrono::milliseconds limit = 30s) {
    const Clock::time_point deadline = Clock::now() + limit;
    shift_.Begin();
    for (;;) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
      const std::optional<DeviceNotice> notice = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (!notice) return true;
      Handle(*notice);
    }
  }

  // Every arrival, in order.
  std::vector<Arrival> arrivals;
  // The serials that arrived on each port, in order.
  std::map<std::string, std::vector<std::string>> serialsByPort;
  // A board arrived on a port that had one already.
  std::vector<std::string> crowded;
  // Arrival to removal, per node.
  std::map<std::string, Clock::duration> stays;
  // How each written board's update ended, by serial, in order of plugs.
  std::map<std::string, std::vector<UpdateOutcome>> outcomes;
  // Nodes that left without having arrived.
  std::vector<std::string> strayRemovals;

 private:
  void Post(std::optional<DeviceNotice> notice) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(notice));
    // Under the lock: once Run has seen the end, this poster is done with it.
    posted_.notify_all();
  }

  void Handle(const DeviceNotice& notice) {
    if (notice.eventType == kDeviceArrival) {
      for (const HidDeviceInfo& info : shift_.Enumerate()) {
        if (info.path == notice.name) Arrived(info);
      }
      return;
    }
    const auto present = present_.find(notice.name);
    if (present == present_.end()) {
      strayRemovals.push_back(notice.name);
      return;
    }
    stays[notice.name] = Clock::now() - present->second.at;
    occupied_.erase(present->second.port);
    const auto writer = writers_.find(notice.name);
    if (writer != writers_.end()) {
      writer->second->session.link.HandleDeviceChange(notice.eventType, &notice);
      writer->second->session.Shutdown();
      if (const std::optional<UpdateOutcome> outcome = writer->second->owner.LastOutcome())
        outcomes[present->second.serial].push_back(*outcome);
      writers_.erase(writer);
    }
    present_.erase(present);
  }

  void Arrived(const HidDeviceInfo& info) {
    const Arrival arrival{info.path, info.port, info.serialNumber, Clock::now()};
    arrivals.push_back(arrival);
    serialsByPort[info.port].push_back(info.serialNumber);
    if (!occupied_.insert(info.port).second) crowded.push_back(info.port);
    present_[info.path] = arrival;
    if (!write_) return;
    auto writer = std::make_unique<Writer>(writeThrough_);
    // Notices reach the link from this thread, as they reach a station's.
    writer->session.Start([](DeviceNotice) {});
    writer->session.link.RestrictToPath(info.path);
    writer->owner.SetImagePath(image_);
    writer->session.engine.StartUpdate(TargetApp);
    writers_[info.path] = std::move(writer);
  }

  VirtualShift& shift_;
  HidBackend& writeThrough_;
  const std::string image_;
  const bool write_;
  std::unique_ptr<DeviceMonitor> monitor_;

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::optional<DeviceNotice>> queue_;  // nullopt: the shift is over

  std::map<std::string, Arrival> present_;
  std::set<std::string> occupied_;
  std::map<std::string, std::unique_ptr<Writer>> writers_;
};

// A shift whose boards are all done with as soon as they are written.
VirtualShiftOptions QuickShift(std::uint32_t boards, std::uint32_t ports) {
  VirtualShiftOptions options;
  options.boards = boards;
  options.ports = ports;
  options.gap = 5ms;
  options.dwell = 5ms;
  // Far beyond the test's limit: a board left to its idle time would fail it.
  options.idle = 10min;
  options.board.keep = ReceivedKeeping::Digest;
  options.keepBoardResults = true;
  return options;
}

class VirtualShiftTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  // The sha256 of those 1000 bytes padded with 24 bytes of 0xFF.
  const ImageDigest written{1024,
                            "e15451543d1f13290b8ebf3e33e849887351a65420be343440f6171a947bb807"};
  const ImageDigest nothing{0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
};

// Boards come in their order on each port, one at a time, each on a node of
// its own; each is pulled once written, and the shift ends with the last one.
TEST_F(VirtualShiftTest, BoardsArriveInOrderPerPortOneAtATime) {
  VirtualShiftOptions options = QuickShift(7, 3);
  options.presentAtStart = 2;
  VirtualShift shift(options);

  // The boards present at start are there at once, on the ports after the shift's.
  const std::vector<HidDeviceInfo> atStart = shift.Enumerate();
  ASSERT_EQ(atStart.size(), 2u);
  EXPECT_EQ(atStart[0].serialNumber, "SIM-P0001");
  EXPECT_EQ(atStart[0].port, "sim-4");
  EXPECT_EQ(atStart[1].serialNumber, "SIM-P0002");
  EXPECT_EQ(atStart[1].port, "sim-5");
  EXPECT_TRUE(IsTargetDevice(atStart[0]));
  EXPECT_FALSE(shift.over());

  TestStation station(shift, image);
  ASSERT_TRUE(station.Run());
  EXPECT_TRUE(shift.over());

  using Serials = std::vector<std::string>;
  EXPECT_EQ(station.serialsByPort,
            (std::map<std::string, Serials>{{"sim-1", {"SIM-S00001", "SIM-S00004", "SIM-S00007"}},
                                            {"sim-2", {"SIM-S00002", "SIM-S00005"}},
                                            {"sim-3", {"SIM-S00003", "SIM-S00006"}}}));
  EXPECT_TRUE(station.crowded.empty());
  EXPECT_TRUE(station.strayRemovals.empty());
  std::set<std::string> paths;
  for (const Arrival& arrival : station.arrivals) paths.insert(arrival.path);
  EXPECT_EQ(paths.size(), station.arrivals.size());
  EXPECT_EQ(station.stays.size(), 7u);

  // What is left plugged in: the boards present at start, never written.
  EXPECT_EQ(shift.Enumerate().size(), 2u);
  const std::vector<ShiftBoardResult> results = shift.Results();
  ASSERT_EQ(results.size(), 9u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ShiftBoardResult& result = results[i];
    SCOPED_TRACE(result.serial);
    EXPECT_EQ(result.plugs, 1u);
    EXPECT_EQ(result.presentAtStart, i < 2);
    EXPECT_EQ(result.present, i < 2);
    EXPECT_EQ(result.completed, i >= 2);
    EXPECT_EQ(result.received, i < 2 ? nothing : written);
  }
  // The results come in the order of the boards' first plugs. Across ports
  // that order is the writes' timing (a port's next board comes once its
  // last one is pulled), so only the set is fixed; each port's own order is
  // checked above.
  std::set<std::string> shiftSerials;
  for (std::size_t i = 2; i < results.size(); ++i) shiftSerials.insert(results[i].serial);
  EXPECT_EQ(shiftSerials,
            (std::set<std::string>{"SIM-S00001", "SIM-S00002", "SIM-S00003", "SIM-S00004",
                                   "SIM-S00005", "SIM-S00006", "SIM-S00007"}));
  for (const auto& [serial, outcomes] : station.outcomes)
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::Success}) << serial;

  const ShiftTally tally = shift.Tally();
  EXPECT_EQ(tally.boardsPulled, 7u);
  EXPECT_EQ(tally.plugs, 7u);
  EXPECT_EQ(tally.completed, 7u);
  using Images = std::vector<std::pair<ImageDigest, std::uint64_t>>;
  EXPECT_EQ(tally.completedImages, (Images{{written, 7}}));
}

// Slow boards, whose answers come later than the operator's pull would: a
// finished board stays until its last answer has reached the tool.
TEST_F(VirtualShiftTest, ASlowBoardIsPulledOnlyAfterItsLastAnswer) {
  VirtualShiftOptions options = QuickShift(4, 2);
  options.board.replyDelay = 60ms;
  options.dwell = 20ms;
  VirtualShift shift(options);
  TestStation station(shift, image);
  ASSERT_TRUE(station.Run());
  EXPECT_EQ(station.outcomes.size(), 4u);
  for (const auto& [serial, outcomes] : station.outcomes)
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::Success}) << serial;
}

// The operator pulls a finished board once the tool has heard its last
// answer, however late the tool's reader gets to it: here each read comes
// well after the reply delay and the dwell together.
TEST_F(VirtualShiftTest, AFinishedBoardStaysUntilTheToolHasReadItsLastAnswer) {
  VirtualShiftOptions options = QuickShift(3, 2);
  options.board.replyDelay = 5ms;
  options.dwell = 5ms;
  VirtualShift shift(options);
  LateReader late(shift, 40ms);
  TestStation station(shift, image, true, &late);
  ASSERT_TRUE(station.Run());
  EXPECT_EQ(station.outcomes.size(), 3u);
  for (const auto& [serial, outcomes] : station.outcomes)
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::Success}) << serial;
  EXPECT_EQ(shift.Tally().completed, 3u);
}

// A board that leaves mid-write by its fault comes back on its port with its
// serial on a new node, and is written whole then; a board that refuses is
// done with at once, and not plugged back.
TEST_F(VirtualShiftTest, FaultsComeOnTheFirstPlugOnly) {
  struct Case {
    const char* name;
    void (*fault)(VirtualDeviceOptions&);
    std::vector<UpdateOutcome> faultyOutcomes;
    std::uint32_t faultyPlugs;
    bool faultyCompleted;
  };
  const Case cases[] = {
      {"unplugged mid-write",
       [](VirtualDeviceOptions& o) { o.unplugAfterChunk = 9; },
       {UpdateOutcome::Removed, UpdateOutcome::Success},
       2,
       true},
      {"rejects a chunk",
       [](VirtualDeviceOptions& o) {
         o.rejectAt = RejectPoint::Data;
         o.rejectDataChunk = 3;
       },
       {UpdateOutcome::Rejected},
       1,
       false},
      {"rejects the length",
       [](VirtualDeviceOptions& o) { o.rejectAt = RejectPoint::Length; },
       {UpdateOutcome::Rejected},
       1,
       false},
      {"noisy", [](VirtualDeviceOptions& o) { o.noise = true; }, {UpdateOutcome::Success}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualShiftOptions options = QuickShift(4, 2);
    options.faultyBoard = 2;
    options.faults = options.board;
    c.fault(options.faults);
    VirtualShift shift(options);
    TestStation station(shift, image);
    ASSERT_TRUE(station.Run());

    EXPECT_EQ(station.outcomes["SIM-S00002"], c.faultyOutcomes);
    EXPECT_EQ(station.outcomes["SIM-S00004"], std::vector<UpdateOutcome>{UpdateOutcome::Success});
    std::vector<std::string> onPort2{"SIM-S00002", "SIM-S00004"};
    if (c.faultyPlugs == 2) onPort2.insert(onPort2.begin(), "SIM-S00002");
    EXPECT_EQ(station.serialsByPort["sim-2"], onPort2);
    EXPECT_TRUE(station.crowded.empty());

    const std::vector<ShiftBoardResult> results = shift.Results();
    ASSERT_EQ(results.size(), 4u);
    const auto faulty = std::find_if(results.begin(), results.end(),
                                     [](const auto& r) { return r.serial == "SIM-S00002"; });
    ASSERT_NE(faulty, results.end());
    EXPECT_EQ(faulty->port, "sim-2");
    EXPECT_EQ(faulty->plugs, c.faultyPlugs);
    EXPECT_EQ(faulty->completed, c.faultyCompleted);
    if (c.faultyCompleted) {
      EXPECT_EQ(faulty->received, written);
    }
    const ShiftTally tally = shift.Tally();
    EXPECT_EQ(tally.boardsPulled, 4u);
    EXPECT_EQ(tally.plugs, 3u + c.faultyPlugs);
    EXPECT_EQ(tally.completed, c.faultyCompleted ? 4u : 3u);
  }
}

// The swapped board is gone as soon as it is opened: its connection is dead,
// and another board with its own serial is on the port and is written.
TEST_F(VirtualShiftTest, SwappedBoardIsReplacedOnItsPortAsItIsOpened) {
  VirtualShiftOptions options = QuickShift(3, 1);
  options.swappedBoard = 2;
  VirtualShift shift(options);
  TestStation station(shift, image);
  ASSERT_TRUE(station.Run());

  EXPECT_EQ(station.serialsByPort["sim-1"],
            (std::vector<std::string>{"SIM-S00001", "SIM-S00002", "SIM-W00001", "SIM-S00003"}));
  EXPECT_TRUE(station.crowded.empty());
  // The swapped board's update either never began (its connection was dead
  // as it opened) or did not pass; which of the two depends on the threads.
  EXPECT_LE(station.outcomes["SIM-S00002"].size(), 1u);
  for (const UpdateOutcome outcome : station.outcomes["SIM-S00002"])
    EXPECT_NE(outcome, UpdateOutcome::Success);
  EXPECT_EQ(station.outcomes["SIM-W00001"], std::vector<UpdateOutcome>{UpdateOutcome::Success});

  const std::vector<ShiftBoardResult> results = shift.Results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1].serial, "SIM-S00002");
  EXPECT_EQ(results[1].received.bytes, 0u);
  EXPECT_FALSE(results[1].completed);
  EXPECT_EQ(results[2].serial, "SIM-W00001");
  EXPECT_EQ(results[2].port, "sim-1");
  EXPECT_EQ(results[2].received, written);
  EXPECT_EQ(shift.Tally().boardsPulled, 4u);
  EXPECT_EQ(shift.Tally().completed, 3u);
}

// The swap as the tool meets it: the connection it opened is dead, and the
// port shows the other board by the time Open returns.
TEST_F(VirtualShiftTest, SwappedBoardsConnectionIsDeadOnOpen) {
  VirtualShiftOptions options = QuickShift(1, 1);
  options.swappedBoard = 1;
  VirtualShift shift(options);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> notices;
  const std::unique_ptr<DeviceMonitor> monitor = shift.StartMonitor([&](DeviceNotice notice) {
    std::lock_guard lock(mutex);
    notices.push_back((notice.eventType == kDeviceArrival ? "+" : "-") + notice.name);
    arrived.notify_all();
  });
  shift.Begin();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !notices.empty(); }));
  }
  const std::vector<HidDeviceInfo> before = shift.Enumerate();
  ASSERT_EQ(before.size(), 1u);
  OpenResult opened = shift.Open(before[0].path);
  ASSERT_NE(opened.connection, nullptr);
  InReport buffer{};
  EXPECT_EQ(opened.connection->Read(buffer).status, ReadStatus::Lost);
  OutReport report{};
  EXPECT_EQ(opened.connection->Write(report, 1s), WriteStatus::Failed);

  const std::vector<HidDeviceInfo> after = shift.Enumerate();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].port, before[0].port);
  EXPECT_EQ(after[0].serialNumber, "SIM-W00001");
  EXPECT_NE(after[0].path, before[0].path);
  // Opened once, swapped once: the other board opens like any other.
  OpenResult other = shift.Open(after[0].path);
  ASSERT_NE(other.connection, nullptr);
  EXPECT_EQ(other.connection->Write(report, 1s), WriteStatus::Done);
  EXPECT_EQ(shift.Open(before[0].path).connection, nullptr);

  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return notices.size() >= 3; }));
  EXPECT_EQ(notices, (std::vector<std::string>{"+" + before[0].path, "-" + before[0].path,
                                               "+" + after[0].path}));
}

// A board nobody writes is pulled once it has been left alone for the idle
// time, and the next one comes.
TEST_F(VirtualShiftTest, UnwrittenBoardIsPulledAfterIdle) {
  VirtualShiftOptions options = QuickShift(2, 1);
  options.idle = 150ms;
  VirtualShift shift(options);
  TestStation station(shift, image, /*write=*/false);
  ASSERT_TRUE(station.Run());

  EXPECT_EQ(station.serialsByPort["sim-1"], (std::vector<std::string>{"SIM-S00001", "SIM-S00002"}));
  ASSERT_EQ(station.stays.size(), 2u);
  // Measured from the station's side of the notices: a little less than the
  // idle time at worst, far more than the dwell of a finished board.
  for (const auto& [path, stay] : station.stays) EXPECT_GE(stay, options.idle - 50ms) << path;
  for (const ShiftBoardResult& result : shift.Results()) {
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.received.bytes, 0u);
  }
  EXPECT_EQ(shift.Tally().boardsPulled, 2u);
  EXPECT_EQ(shift.Tally().completed, 0u);
}

// Many boards through few ports, every one written whole; without results
// kept only the tally remains.
TEST_F(VirtualShiftTest, ManyBoardsKeepOnlyTheTally) {
  VirtualShiftOptions options = QuickShift(48, 8);
  options.gap = 0ms;
  options.dwell = 0ms;
  options.keepBoardResults = false;
  VirtualShift shift(options);
  TestStation station(shift, image);
  ASSERT_TRUE(station.Run(60s));
  EXPECT_TRUE(shift.Results().empty());
  EXPECT_TRUE(station.crowded.empty());
  EXPECT_EQ(station.arrivals.size(), 48u);
  const ShiftTally tally = shift.Tally();
  EXPECT_EQ(tally.boardsPulled, 48u);
  EXPECT_EQ(tally.completed, 48u);
  using Images = std::vector<std::pair<ImageDigest, std::uint64_t>>;
  EXPECT_EQ(tally.completedImages, (Images{{written, 48}}));
  EXPECT_TRUE(shift.Enumerate().empty());
}

// An empty shift is over once begun; a shift ended early stops its schedule
// with boards still plugged in.
TEST_F(VirtualShiftTest, EmptyShiftEndsAtBeginAndShiftsEndEarly) {
  VirtualShift empty(QuickShift(0, 2));
  EXPECT_FALSE(empty.WaitUntilOver(20ms));
  empty.Begin();
  EXPECT_TRUE(empty.WaitUntilOver(10s));

  auto early = std::make_unique<VirtualShift>(QuickShift(5, 2));
  early->Begin();
  EXPECT_FALSE(early->WaitUntilOver(50ms));
  EXPECT_EQ(early->Enumerate().size(), 2u);
  early.reset();
}

}  // namespace
}  // namespace tzv
