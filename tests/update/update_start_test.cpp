// Starting updates: no device, a device that cannot be opened, a second start
// while one runs, replies nobody asked for, and closing mid-update.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "update_rig.h"

namespace tzv {
namespace {

using testing::TempDir;
using testing::UpdateRig;
using StartResult = UpdateEngine::StartResult;

// The image path leads nowhere, yet the port error is the sole line expected: the device search
// fails before a missing image could be reported.
TEST(StartUpdate, NoMatchingDevice) {
  struct Case {
    const char* name;
    std::vector<HidDeviceInfo> others;
    bool plugged;
  };
  const HidDeviceInfo keyboard{"hid:keyboard", 0x046D, 0xC31C, 0x0110, "", {}};
  // Vendor and product are the ones looked for, so the revision 0x0201 alone must rule this device
  // out.
  const HidDeviceInfo newerRevision{"hid:newer", kVendorId, kProductId, 0x0201, "", {}};
  for (const Case& c : {Case{"nothing present", {}, false},
                        Case{"others only", {keyboard, newerRevision}, false}}) {
    SCOPED_TRACE(c.name);
    VirtualDeviceOptions options;
    options.otherInterfaces = c.others;
    UpdateRig rig(options);
    // Takes the rig's own device away, leaving the search with nothing but the entries in others.
    rig.device.Unplug();
    rig.owner.SetImagePath("/nonexistent");
    EXPECT_EQ(rig.session.engine.StartUpdate(TargetApp), StartResult::NoDevice);
    EXPECT_EQ(rig.owner.Lines(),
              (std::vector<std::string>{"Error: Can't open communication port!!!\r\n"}));
    EXPECT_FALSE(rig.session.link.connected());
    EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
  }
}

TEST(StartUpdate, FirstMatchWinsOverOthers) {
  TempDir dir;
  VirtualDeviceOptions options;
  // Two near misses, one wrong in its revision and one in its vendor. The path check below shows
  // that neither was opened in place of the virtual device.
  options.otherInterfaces = {{"hid:newer", kVendorId, kProductId, 0x0201, "", {}},
                             {"hid:mouse", 0x1234, kProductId, kVersionNumber, "", {}}};
  UpdateRig rig(options);
  ASSERT_EQ(rig.Run(TargetApp, dir.WriteImage("image.bin", 10)), true);
  EXPECT_EQ(rig.session.link.devicePath(), kVirtualDevicePath);
}

TEST(StartUpdate, MatchedDeviceThatCannotBeOpened) {
  VirtualDeviceOptions options;
  options.openError = "Permission denied";
  UpdateRig rig(options);
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetLoader), StartResult::NoDevice);
  // The general line comes first, then one with the device path and the text from openError. The
  // result is still NoDevice, as if nothing had been found.
  EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{
                                   "Error: Can't open communication port!!!\r\n",
                                   "Error: Can't open virtual:tzv-0: Permission denied!!!\r\n"}));
  EXPECT_FALSE(rig.session.link.connected());
}

TEST(StartUpdate, SecondStartWhileRunningIsRefusedQuietly) {
  TempDir dir;
  VirtualDeviceOptions options;
  // The device stops answering after the first data chunk, which keeps the update running for as
  // long as the test needs it.
  options.silentAfterChunk = 1;
  UpdateRig rig(options);
  // Long enough that a reply timeout cannot end the update and turn the expected Busy into another
  // result.
  rig.session.SetReplyTimeout(std::chrono::minutes(5));
  rig.owner.SetImagePath(dir.WriteImage("image.bin", 1000));
  ASSERT_EQ(rig.session.engine.StartUpdate(TargetApp), StartResult::Started);
  // Refused at once, before the worker has even run.
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetApp), StartResult::Busy);
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetLoader), StartResult::Busy);
  // For the application the four reports are start, select, length and the first data chunk.
  ASSERT_TRUE(rig.device.WaitForReports(4, std::chrono::seconds(30)));  // now waits for a reply
  const std::size_t linesBefore = rig.owner.Lines().size();
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetLoader), StartResult::Busy);
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetApp), StartResult::Busy);
  EXPECT_EQ(rig.owner.Lines().size(), linesBefore);
  EXPECT_EQ(rig.device.Received().size(), 4u);

  // Closing the session ends the waiting update at once.
  rig.session.Shutdown();
  // With no time to wait, this passes only if the end was already recorded when Shutdown returned.
  EXPECT_EQ(rig.owner.WaitForEnd(1, std::chrono::seconds(0)), false);
  EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::Interrupted);
  EXPECT_EQ(rig.owner.Lines().back(), "Error: Updating abort!!!\r\n");
  EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
}

TEST(StartUpdate, ClosingDuringAStuckWriteDoesNotHang) {
  TempDir dir;
  VirtualDeviceOptions options;
  // For the loader, version, start and select get through; the write that hangs is the length
  // command.
  options.stallWritesAfter = 3;
  UpdateRig rig(options);
  ASSERT_TRUE(rig.StartAndAwaitReports(TargetLoader, dir.WriteImage("image.bin", 1000), 3));
  rig.session.Shutdown();
  EXPECT_EQ(rig.owner.WaitForEnd(1, std::chrono::seconds(0)), false);
  // NoDevice rather than Busy: the stuck update no longer holds the engine, but a closed session
  // has no device to offer.
  EXPECT_EQ(rig.session.engine.StartUpdate(TargetLoader), StartResult::NoDevice);
}

std::vector<std::uint8_t> Reply(std::uint8_t code) {
  std::vector<std::uint8_t> reply(kInReportSize, 0);
  // Byte 0 stays 0 as the report ID, so the code sits in byte 1.
  reply[1] = code;
  return reply;
}

TEST(UnaskedReplies, DroppedWhileNoUpdateRuns) {
  TempDir dir;
  UpdateRig rig;
  const std::string image = dir.WriteImage("image.bin", 300);
  // A finished update comes first, so the replies below arrive after its end.
  ASSERT_EQ(rig.Run(TargetApp, image), true);
  rig.owner.Clear();
  for (std::uint8_t code : {ReplyVersion, ReplySelect, ReplyData, ReplyLength, ReplyReject}) {
    rig.device.Inject(Reply(code));
  }
  // Without this wait the checks for emptiness could pass merely because the replies had not been
  // handled yet.
  ASSERT_TRUE(rig.device.WaitForRepliesRead(std::chrono::seconds(30)));
  EXPECT_TRUE(rig.owner.Lines().empty());
  EXPECT_TRUE(rig.owner.Progress().empty());
  // The next update is not disturbed by them.
  ASSERT_EQ(rig.Run(TargetLoader, image), true);
  EXPECT_EQ(rig.owner.Lines().front(), "Bios Version: TZV BL 1.02\r\n");
}

TEST(UnaskedReplies, GarbageNeverWakesTheWorker) {
  TempDir dir;
  VirtualDeviceOptions options;
  // The device itself falls silent after one chunk, so further progress can come only from
  // injected reports.
  options.silentAfterChunk = 1;
  UpdateRig rig(options);
  ASSERT_TRUE(rig.StartAndAwaitReports(TargetApp, dir.WriteImage("image.bin", 1000), 4));

  // Every length from 0 to 64 bytes, random contents; where a read would see
  // a whole report with ID 0, its code is one the table does not know.
  const std::vector<std::uint8_t> known = {ReplyVersion, ReplySelect, ReplyData, ReplyLength,
                                           ReplyReject};
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. Four rounds of
  // 65 lengths make 260 reports.
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    for (std::size_t length = 0; length <= 64; ++length) {
      std::vector<std::uint8_t> report(length);
      for (auto& byte : report) byte = static_cast<std::uint8_t>(random());
      // The length test comes first because an empty report has no byte 0. Short reports and those
      // with another ID stay fully random, even if byte 1 happens to hold a known code.
      if (length >= kInReportSize && report[0] == 0) {
        // Draws again until the code is unknown; a chance ReplyData would release a chunk and
        // spoil the count below.
        while (std::find(known.begin(), known.end(), report[1]) != known.end()) {
          report[1] = static_cast<std::uint8_t>(random());
        }
      }
      rig.device.Inject(report);
    }
  }
  // Two real replies behind the garbage: each releases exactly one chunk.
  rig.device.Inject(Reply(ReplyData));
  // Waiting for the fifth report before injecting again ties one chunk to one reply.
  ASSERT_TRUE(rig.device.WaitForReports(5, std::chrono::seconds(30)));
  rig.device.Inject(Reply(ReplyData));
  ASSERT_TRUE(rig.device.WaitForReports(6, std::chrono::seconds(30)));
  ASSERT_TRUE(rig.device.WaitForRepliesRead(std::chrono::seconds(30)));
  // Four reports before the garbage plus two released chunks make six; a garbage report taken for
  // a data reply would have added more.
  EXPECT_EQ(rig.device.Received().size(), 6u);
  EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{"BootLoader Version: TZV BL 1.02\r\n",
                                                         "Updating, don't remove power.\r\n"}));
  // Neither an error nor the end was reached: 1000 bytes need more than the three chunks sent so
  // far.
  EXPECT_EQ(rig.session.engine.activeUpdate(), TargetApp);
}

}  // namespace
}  // namespace tzv
