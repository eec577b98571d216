// Several devices written at once, driven as a front end drives the engine:
// a group of virtual boards, one of them faulty, the queue pumped until the
// engine has heard what the case waits for, and a fake clock moved by hand.
#include "update/several_updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/virtual_device_group.h"
#include "update/sha256.h"
#include "update_rig.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Everything the engine told, in the order it told it, on the engine's thread.
struct Told : SeveralUpdatesListener {
  struct Told1 {
    enum Kind { Log, Progress, Ended } kind;
    std::size_t index;
  };
  void Log(std::size_t index, const std::string& text) override {
    order.push_back({Told1::Log, index});
    lines[index].push_back(text);
  }
  void Progress(std::size_t index, std::uint32_t position, std::uint32_t total) override {
    order.push_back({Told1::Progress, index});
    progress[index] = {position, total};
  }
  void Ended(std::size_t index, const DeviceEnd& end) override {
    order.push_back({Told1::Ended, index});
    ends[index] = end;
  }
  void Interrupted() override { ++interrupts; }

  std::vector<Told1> order;
  std::map<std::size_t, std::vector<std::string>> lines;
  std::map<std::size_t, std::pair<std::uint32_t, std::uint32_t>> progress;
  std::map<std::size_t, DeviceEnd> ends;
  int interrupts = 0;
};

constexpr std::uint32_t kDevices = 3;
constexpr std::size_t kFaulty = 1;  // the group's second device
constexpr std::size_t kImageBytes = 3000;
constexpr std::uint32_t kBlocks = 12;

VirtualDeviceOptions With(const std::function<void(VirtualDeviceOptions&)>& change) {
  VirtualDeviceOptions options;
  change(options);
  return options;
}

struct Case {
  const char* name;
  VirtualDeviceOptions faulty;  // the second device's; the others pass
  bool interrupt = false;       // the second device is held mid-way and the operator interrupts
  RunStatus status = RunStatus::Success;  // the second device's end
  std::string reason;                     // its failure's words; none when no line named it
  bool started = true;                    // its update started
};

// A failing case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SeveralUpdatesTest : public ::testing::TestWithParam<Case> {
 protected:
  SeveralUpdatesTest()
      : image_(dir_.WriteImage("app.bin", kImageBytes)),
        group_(kDevices, GetParam().faulty, kFaulty + 1) {
    for (HidDeviceInfo& device : group_.Enumerate()) devices_.push_back(device);
  }

  // Hands the engine what the queue holds until `done` holds; false when
  // nothing came for long (a hang, not a speed).
  bool PumpUntil(SeveralUpdates& engine, const std::function<bool()>& done) {
    while (!done()) {
      const std::optional<EventQueue::Event> event =
          events_.Wait(std::chrono::steady_clock::now() + 30s);
      if (!event) return false;
      engine.Handle(*event);
    }
    return true;
  }

  tzv::testing::TempDir dir_;
  const std::string image_;
  VirtualDeviceGroup group_;
  std::vector<HidDeviceInfo> devices_;
  EventQueue events_;
  Told told_;
  SteadyTime now_ = SteadyTime{} + 1h;
};

TEST_P(SeveralUpdatesTest, EachDeviceEndsOnceWithItsOwnStatusAfterItsLines) {
  const Case& c = GetParam();
  ASSERT_EQ(devices_.size(), kDevices);
  SeveralUpdates engine({TargetLoader, image_, 5min}, group_, events_, devices_, told_,
                        [this] { return now_; });
  EXPECT_EQ(engine.size(), kDevices);
  engine.Begin();
  EXPECT_FALSE(engine.done());
  // Their seconds are the engine's clock's.
  now_ += 2500ms;
  if (c.interrupt) {
    // The others end; the second is held, silent after its third chunk.
    ASSERT_TRUE(PumpUntil(engine, [&] {
      return told_.ends.size() == kDevices - 1 && group_.device(kFaulty).dataChunks() >= 3;
    }));
    EXPECT_FALSE(engine.done());
    // A tick tells the held device's progress so far.
    engine.Tick();
    ASSERT_TRUE(told_.progress.count(kFaulty));
    EXPECT_GT(told_.progress[kFaulty].first, 0u);
    EXPECT_LT(told_.progress[kFaulty].first, kBlocks);
    events_.PostInterrupt();
  }
  ASSERT_TRUE(PumpUntil(engine, [&] { return engine.done(); }));
  engine.End();
  EXPECT_EQ(told_.interrupts, c.interrupt ? 1 : 0);

  Sha256 hash;
  hash.Update(tzv::testing::ReadFile(image_));
  const ImageDigest written{kImageBytes, hash.HexDigest()};
  ASSERT_EQ(told_.ends.size(), kDevices);
  for (std::size_t i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    const DeviceEnd& end = told_.ends[i];
    EXPECT_DOUBLE_EQ(end.seconds, 2.5);
    if (i != kFaulty || c.status == RunStatus::Success) {
      EXPECT_EQ(end.status, RunStatus::Success);
      EXPECT_TRUE(end.started);
      EXPECT_EQ(end.reason, "");
      EXPECT_EQ(end.version, "TZV BL 1.02");
      EXPECT_EQ(end.digest, written);
      EXPECT_EQ(group_.device(i).ReceivedImage(),
                tzv::testing::Padded(tzv::testing::ReadFile(image_)));
      EXPECT_EQ(told_.progress[i], (std::pair<std::uint32_t, std::uint32_t>{kBlocks, kBlocks}));
      ASSERT_FALSE(told_.lines[i].empty());
      EXPECT_EQ(told_.lines[i].back(), log_line::kSuccess);
      continue;
    }
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.started, c.started);
    ASSERT_FALSE(told_.lines[i].empty());
    EXPECT_NE(told_.lines[i].back(), log_line::kSuccess);
    if (c.started) {
      EXPECT_EQ(end.version, "TZV BL 1.02");
      // Cut short: some blocks went, not all.
      EXPECT_LT(told_.progress[i].first, kBlocks);
    } else {
      // Nothing read, nothing sent: the first look's facts stand.
      EXPECT_EQ(end.digest, std::nullopt);
      EXPECT_FALSE(told_.progress.count(i));
      EXPECT_EQ(group_.device(i).dataChunks(), 0u);
    }
  }
  // A device's end is the last the listener hears of it.
  std::vector<bool> ended(kDevices, false);
  for (const Told::Told1& told : told_.order) {
    EXPECT_FALSE(ended[told.index]) << "told of device " << told.index << " after its end";
    if (told.kind == Told::Told1::Ended) ended[told.index] = true;
  }
  // The ticks' sum is over every device, ended or not.
  engine.Tick();
  const SeveralUpdates::Blocks blocks = engine.blocks();
  EXPECT_EQ(blocks.total, c.started ? std::uint64_t{kBlocks} * kDevices
                                    : std::uint64_t{kBlocks} * (kDevices - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeveralUpdatesTest,
    ::testing::Values(
        Case{"AllPass", {}, false, RunStatus::Success, "", true},
        Case{"OneFailsMidWay", With([](auto& o) { o.failWritesAfter = 6; }), false,
             RunStatus::WriteFailed, "Can't write to device", true},
        Case{"OneRefusedMidWay", With([](auto& o) {
               o.rejectAt = RejectPoint::Data;
               o.rejectDataChunk = 4;
             }),
             false, RunStatus::Rejected, "", true},
        Case{"OneRemoved", With([](auto& o) { o.unplugAfterChunk = 5; }), false, RunStatus::Removed,
             "Device removed", true},
        Case{"InterruptWhileWriting", With([](auto& o) { o.silentAfterChunk = 3; }), true,
             RunStatus::Interrupted, "", true},
        Case{"OneCannotBeOpened", With([](auto& o) { o.openError = "Permission denied"; }), false,
             RunStatus::NoDevice, "Can't open virtual:tzv-2: Permission denied", false},
        Case{"OneHeldByAnotherProgram", With([](auto& o) { o.heldElsewhere = true; }), false,
             RunStatus::Busy, "Can't open virtual:tzv-2: the device is in use by another program",
             false}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tzv
