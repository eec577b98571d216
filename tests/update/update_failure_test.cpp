// Every way an update can fail ends it through the abort line and leaves the
// engine ready for the next update.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>

#include "sparse_file.h"
#include "update_rig.h"

namespace tzv {
namespace {

using testing::ProgressEvent;
using testing::TempDir;
using testing::UpdateRig;

// Makes virtual devices refuse, unplug, fall silent or fail their writes, and hands the engine
// images it can't use, then checks the outcome, the log lines and how much reached the device. The
// tests work through an UpdateRig, whose Run drives one update to its end while its owner records
// lines, progress and outcome. The one exception needs its own device callback and builds owner,
// device and session by hand. Several tests then look at the engine's state or run a second update
// on the same rig, because a failure must leave nothing behind. The short timeout is for cases
// where the device stops cooperating without being removed.
constexpr std::chrono::milliseconds kShortTimeout{500};

// After a failure the engine is idle, ready for the next update.
void ExpectReadyForNext(UpdateRig& rig) {
  // Read straight after Run with no further wait, so the engine must have reset itself by the time
  // Run returns. Both jobs are checked whichever target ran.
  EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
  EXPECT_EQ(rig.session.engine.loaderJob.step.load(), StepOpen);
  EXPECT_EQ(rig.session.engine.appJob.step.load(), StepOpen);
}

TEST(Rejects, AtEachPointOfBothKinds) {
  // dataChunk counts from 1 and matters only for RejectPoint::Data. reportsSent includes the
  // refused report itself.
  struct Case {
    UpdateTarget target;
    RejectPoint point;
    std::uint32_t dataChunk;
    std::vector<std::string> log;
    std::size_t reportsSent;
  };
  const std::string version = "Bios Version: TZV BL 1.02\r\n";
  const std::string appVersion = "BootLoader Version: TZV BL 1.02\r\n";
  const std::string updating = "Updating, don't remove power.\r\n";
  const std::string abort = "Error: Updating abort!!!\r\n";
  const std::string wrongLoader = "Error: Wrong boot loader file!!!\r\n";
  const std::string wrongApp = "Error: Wrong application file!!!\r\n";
  // The loader sends one report more than the application before its selector, so a refused select
  // is report 3 against 2. With the length report that makes 4 or 3 before the data: loader chunk
  // 16 is report 4 + 16 = 20, application chunk 9 is 3 + 9 = 12. The 512 byte image is 16 chunks
  // of 32 bytes, so chunk 16 is the last one. The application names a wrong file at every point,
  // the loader only at its length.
  const std::vector<Case> cases = {
      {TargetLoader, RejectPoint::Select, 0, {version, abort}, 3},
      {TargetLoader, RejectPoint::Length, 0, {version, updating, wrongLoader, abort}, 4},
      {TargetLoader, RejectPoint::Data, 1, {version, updating, abort}, 5},
      {TargetLoader, RejectPoint::Data, 16, {version, updating, abort}, 20},
      {TargetApp, RejectPoint::Select, 0, {appVersion, wrongApp, abort}, 2},
      {TargetApp, RejectPoint::Length, 0, {appVersion, updating, wrongApp, abort}, 3},
      {TargetApp, RejectPoint::Data, 1, {appVersion, updating, wrongApp, abort}, 4},
      {TargetApp, RejectPoint::Data, 9, {appVersion, updating, wrongApp, abort}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.target << ", point "
                                      << static_cast<int>(c.point) << ", chunk " << c.dataChunk);
    TempDir dir;
    VirtualDeviceOptions options;
    options.rejectAt = c.point;
    options.rejectDataChunk = c.dataChunk;
    UpdateRig rig(options);
    // Run gives an optional, so comparing with false also fails on an empty result, which a plain
    // negation would let through.
    ASSERT_EQ(rig.Run(c.target, dir.WriteImage("image.bin", 512)), false);
    EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::Rejected);
    EXPECT_EQ(rig.owner.Lines(), c.log);
    EXPECT_EQ(rig.device.Received().size(), c.reportsSent);
    // The bar keeps its last position after an abort.
    const std::vector<ProgressEvent> progress = rig.owner.Progress();
    if (c.point == RejectPoint::Data) {
      // A block is 8 chunks and the position counts the block being sent, so the division rounds
      // up: chunk 1 gives 8 / 8 = 1, chunk 9 gives 16 / 8 = 2 and chunk 16 gives 23 / 8 = 2.
      EXPECT_EQ(progress.back(), (ProgressEvent{ProgressEvent::Pos, (c.dataChunk + 7) / 8}));
    }
    ExpectReadyForNext(rig);
  }
}

TEST(Rejects, ImageBeyondTheDeviceCapacity) {
  TempDir dir;
  VirtualDeviceOptions options;
  // Four whole blocks of 256 bytes, so padding adds nothing to the 1024 byte image, which just
  // fits, while 1025 bytes is one too many.
  options.capacity = 1024;
  UpdateRig rig(options);
  EXPECT_EQ(rig.Run(TargetLoader, dir.WriteImage("big.bin", 1025)), false);
  // Third line, after the version and the updating notice: the refusal comes at the length step,
  // before any data.
  EXPECT_EQ(rig.owner.Lines().at(2), "Error: Wrong boot loader file!!!\r\n");
  rig.owner.Clear();
  EXPECT_EQ(rig.Run(TargetLoader, dir.WriteImage("fits.bin", 1024)), true);
}

TEST(BadImage, NothingIsSentAndTheNextUpdateWorks) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string missing = (dir.path() / "missing.bin").string();
  const std::string folder = (dir.path() / "folder").string();
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"", "Error: No image file was given!!!\r\n"},
      {missing, "Error: Can't open " + missing + ": No such file or directory!!!\r\n"},
      {folder, "Error: Can't open " + folder + ": not a regular file!!!\r\n"}};
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    for (const auto& [path, reasonLine] : paths) {
      SCOPED_TRACE(::testing::Message() << "target " << target << ", path '" << path << "'");
      // A fresh rig for each path, so the good run at the end follows exactly one refusal.
      UpdateRig rig;
      ASSERT_EQ(rig.Run(target, path), false);
      EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::ImageError);
      const std::string openLine = target == TargetLoader
                                       ? "Error: Can't open boot loader file!!!\r\n"
                                       : "Error: Can't open application file!!!\r\n";
      // The general line comes first, then the one with the cause, then the abort.
      EXPECT_EQ(rig.owner.Lines(),
                (std::vector<std::string>{openLine, reasonLine, "Error: Updating abort!!!\r\n"}));
      EXPECT_TRUE(rig.device.Received().empty());
      // Not even a range was set, since the image is refused before the length step.
      EXPECT_TRUE(rig.owner.Progress().empty());
      rig.owner.Clear();
      EXPECT_EQ(rig.Run(target, dir.WriteImage("good.bin", 100)), true);
    }
  }
}

TEST(BadImage, UnreadableFile) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits do not lock a file on Windows";
#else
  // Root passes the permission check, so the open would succeed and the expected refusal would not
  // come. The check stays inside the #else because geteuid comes from unistd.h, which is included
  // only off Windows.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
#endif
  TempDir dir;
  const std::string image = dir.WriteImage("locked.bin", 100);
  std::filesystem::permissions(image, std::filesystem::perms::none);
  UpdateRig rig;
  EXPECT_EQ(rig.Run(TargetApp, image), false);
  EXPECT_EQ(rig.owner.Lines(),
            (std::vector<std::string>{"Error: Can't open application file!!!\r\n",
                                      "Error: Can't open " + image + ": Permission denied!!!\r\n",
                                      "Error: Updating abort!!!\r\n"}));
  EXPECT_TRUE(rig.device.Received().empty());
}

TEST(BadImage, PaddedLengthBeyond32BitsIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  const std::string image = (dir.path() / "huge.bin").string();
  // The length itself fits in 32 bits, but rounded up to a whole 256 byte block it becomes
  // 0x100000000, which does not. 0xFFFFFF00 is the largest length that still fits after padding.
  tzv::testing::MakeSparseFile(image, 0xFFFFFF01ull);
  UpdateRig rig;
  EXPECT_EQ(rig.Run(TargetApp, image), false);
  EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::ImageError);
  // The file did open, so no "Can't open" line precedes the cause here.
  EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{"Error: Image file too large!!!\r\n",
                                                         "Error: Updating abort!!!\r\n"}));
  EXPECT_TRUE(rig.device.Received().empty());
}

TEST(LostDevice, RemovalEndsTheUpdateAtOnceAndTheReturnIsFollowed) {
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    TempDir dir;
    VirtualDeviceOptions options;
    options.unplugAfterChunk = 3;
    UpdateRig rig(options);
    // A long timeout: only the removal can end this update quickly.
    rig.session.SetReplyTimeout(std::chrono::minutes(5));
    const std::string image = dir.WriteImage("image.bin", 1000);
    ASSERT_EQ(rig.Run(target, image), false);
    EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::Removed);
    const std::vector<std::string> lines = rig.owner.Lines();
    // Stops the test before size() - 2 could wrap around on a shorter log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error: Device removed!!!\r\n");
    EXPECT_EQ(lines.back(), "Error: Updating abort!!!\r\n");
    EXPECT_FALSE(rig.session.link.connected());
    // The path outlives the connection.
    EXPECT_EQ(rig.session.link.devicePath(), kVirtualDevicePath);
    ExpectReadyForNext(rig);

    // While it is away, "Upgrade" finds nothing.
    rig.owner.Clear();
    // No update starts, so the log holds the port line alone, without an abort line.
    EXPECT_EQ(rig.session.engine.StartUpdate(target), UpdateEngine::StartResult::NoDevice);
    EXPECT_EQ(rig.owner.Lines(),
              (std::vector<std::string>{"Error: Can't open communication port!!!\r\n"}));

    // The device comes back: its arrival reopens the link.
    rig.device.Plug();
    // Checked without waiting: the arrival has to be handled before Plug returns.
    EXPECT_TRUE(rig.session.link.connected());
    rig.owner.Clear();
    ASSERT_EQ(rig.Run(target, image), false)  // the device still unplugs after 3 chunks
        << "the virtual device keeps its fault";
    EXPECT_EQ(rig.owner.Lines().back(), "Error: Updating abort!!!\r\n");
  }
}

// The device answered the last chunk, and was pulled out before the update
// had taken the answer: the image is whole on the device, and the update
// passed. (The answer and the removal both arrive while the last chunk is
// being written, before the update waits.)
TEST(LostDevice, AnAnswerHeardBeforeTheRemovalStillCompletesTheUpdate) {
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    TempDir dir;
    tzv::testing::RecordingOwner owner;
    // The device is built before the session its callback calls into, so the callback goes through
    // this pointer, which is filled in before Start. It is atomic because the callback need not
    // run on the test's thread.
    std::atomic<UpdateSession*> session{nullptr};
    VirtualDevice device({}, [&](const DeviceResponse& response) {
      if (!response.lastChunkAnswered) return;
      InReport answer{};
      answer[kCodeOffset] = ReplyData;
      // The order is the point of the test: the answer is routed first and the loss told second,
      // so the engine holds both when it comes to wait. Swapped, this would be a removal before
      // the answer.
      session.load()->engine.RouteReply(answer);
      session.load()->engine.DeviceLost();
    });
    // Declared last, so destroyed first, while the device and the owner it works with still exist.
    UpdateSession made(device, owner);
    session = &made;
    made.Start(
        [&](DeviceNotice notice) { made.link.HandleDeviceChange(notice.eventType, &notice); });
    owner.SetImagePath(dir.WriteImage("image.bin", 1000));
    ASSERT_EQ(made.engine.StartUpdate(target), UpdateEngine::StartResult::Started);
    ASSERT_EQ(owner.WaitForEnd(), true) << owner.Lines().back();
    EXPECT_EQ(owner.Lines().back(), "Update Success.\r\n");
  }
}

TEST(LostDevice, SilentDeviceTimesOut) {
  TempDir dir;
  VirtualDeviceOptions options;
  options.silentAfterChunk = 2;
  UpdateRig rig(options);
  rig.session.SetReplyTimeout(kShortTimeout);
  ASSERT_EQ(rig.Run(TargetApp, dir.WriteImage("image.bin", 700)), false);
  EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::NotResponding);
  const std::vector<std::string> lines = rig.owner.Lines();
  EXPECT_EQ(lines[lines.size() - 2], "Error: Device not responding!!!\r\n");
  EXPECT_EQ(lines.back(), "Error: Updating abort!!!\r\n");
  // 700 bytes pad to 3 blocks, or 24 chunks; the device counts only two, so sending stopped where
  // the answers did.
  EXPECT_EQ(rig.device.dataChunks(), 2u);
  ExpectReadyForNext(rig);
}

TEST(LostDevice, FailedAndStuckWrites) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> failAfter;
    std::optional<std::uint32_t> stallAfter;
  };
  // Four loader reports come before the data, so a limit of 4 hits the first data chunk, and 0
  // hits the very first report. A stuck write must end as WriteFailed like a failed one, not as
  // NotResponding.
  for (const Case& c : {Case{"failed", 4u, std::nullopt}, Case{"stuck", std::nullopt, 4u},
                        Case{"first fails", 0u, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VirtualDeviceOptions options;
    options.failWritesAfter = c.failAfter;
    options.stallWritesAfter = c.stallAfter;
    UpdateRig rig(options);
    rig.session.SetReplyTimeout(kShortTimeout);
    ASSERT_EQ(rig.Run(TargetLoader, dir.WriteImage("image.bin", 700)), false);
    EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::WriteFailed);
    const std::vector<std::string> lines = rig.owner.Lines();
    // When the very first write fails there is no version line, and the error and the abort may be
    // all there is.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error: Can't write to device!!!\r\n");
    EXPECT_EQ(lines.back(), "Error: Updating abort!!!\r\n");
    ExpectReadyForNext(rig);
  }
}

}  // namespace
}  // namespace tzv
