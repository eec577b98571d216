// The version question (tzv-flash --info) through the engine's own
// conversation: one CmdVersion, its answer or what went wrong, no outcome
// line, and the engine idle for the next update.
#include <gtest/gtest.h>

#include "update_rig.h"

namespace tzv {
namespace {

using testing::TempDir;
using testing::UpdateRig;

// Each case sets up a device of its own and asks once. What the owner was told and what went over
// the wire are then compared with the table, including that nothing was logged when an answer
// came.
TEST(VersionQuestion, AnswersAndFailures) {
  struct Case {
    const char* name;
    VirtualDeviceOptions options;
    UpdateOutcome outcome;
    std::vector<std::string> versions;
    std::vector<std::string> lines;
    std::size_t reports;  // what the device received
  };
  VirtualDeviceOptions noisy;
  noisy.noise = true;
  VirtualDeviceOptions controlBytes;
  // The text carries a line break followed by what looks like an outcome line. The expected
  // version shows both control bytes as visible \x0D and \x0A escapes, so the answer stays on one
  // line and can't pass for a result.
  controlBytes.versionText = "V1\r\nUpdate Success.";
  VirtualDeviceOptions failingWrites;
  // Zero writes succeed, so the question itself fails and the device receives 0 reports.
  failingWrites.failWritesAfter = 0;
  VirtualDeviceOptions unplugging;
  unplugging.unplugAfterChunk = 0;
  const std::vector<Case> cases = {
      {"answered", {}, UpdateOutcome::Success, {"TZV BL 1.02"}, {}, 1},
      {"noise before the answer", noisy, UpdateOutcome::Success, {"TZV BL 1.02"}, {}, 1},
      {"control bytes",
       controlBytes,
       UpdateOutcome::Success,
       {"V1\\x0D\\x0AUpdate Success."},
       {},
       1},
      {"failed write",
       failingWrites,
       UpdateOutcome::WriteFailed,
       {},
       {"Error: Can't write to device!!!\r\n"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig(c.options);
    ASSERT_EQ(rig.session.engine.AskVersion(), UpdateEngine::StartResult::Started);
    // Asks just whether the question ended, because the table holds both successes and a failure;
    // the outcome is compared next.
    ASSERT_TRUE(rig.owner.WaitForEnd().has_value());
    EXPECT_EQ(rig.owner.LastOutcome(), c.outcome);
    EXPECT_EQ(rig.owner.Versions(), c.versions);
    EXPECT_EQ(rig.owner.Lines(), c.lines);
    EXPECT_TRUE(rig.owner.Progress().empty());
    const std::vector<OutReport> wire = rig.device.Received();
    ASSERT_EQ(wire.size(), c.reports);
    // Apart from the code in byte 1 the whole report must be zero. For the failed write there are
    // no reports, and the size check above covers that case.
    for (const OutReport& report : wire) {
      OutReport expected{};
      expected[1] = CmdVersion;
      EXPECT_EQ(report, expected);
    }
    EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
  }
}

// An answer slower than the reply timeout, and a removal while it is awaited.
TEST(VersionQuestion, NoAnswerInTimeAndRemoval) {
  struct Case {
    const char* name;
    bool unplug;
    UpdateOutcome outcome;
    std::string line;
  };
  for (const Case& c :
       {Case{"timeout", false, UpdateOutcome::NotResponding, "Error: Device not responding!!!\r\n"},
        Case{"removal", true, UpdateOutcome::Removed, "Error: Device removed!!!\r\n"}}) {
    SCOPED_TRACE(c.name);
    VirtualDeviceOptions options;
    // The delay lies between the two timeouts below. With 200 ms the timeout comes well before the
    // answer; with 30 s it can't come first, so the removal has to be what ends the wait.
    options.replyDelay = std::chrono::seconds(5);
    UpdateRig rig(options);
    rig.session.SetReplyTimeout(c.unplug ? std::chrono::milliseconds(30'000)
                                         : std::chrono::milliseconds(200));
    ASSERT_EQ(rig.session.engine.AskVersion(), UpdateEngine::StartResult::Started);
    // The question must have reached the device before it is unplugged. Otherwise the removal
    // could hit the write instead of the wait for the answer, and end in another outcome.
    ASSERT_TRUE(rig.device.WaitForReports(1, std::chrono::seconds(30)));
    if (c.unplug) rig.device.Unplug();
    ASSERT_EQ(rig.owner.WaitForEnd(), false);
    EXPECT_EQ(rig.owner.LastOutcome(), c.outcome);
    EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{c.line}));
    EXPECT_TRUE(rig.owner.Versions().empty());
  }
}

TEST(VersionQuestion, ADeviceThatCannotBeOpenedIsNotAsked) {
  VirtualDeviceOptions options;
  options.openError = "Permission denied";
  UpdateRig rig(options);
  // Asking for the version fails to open the device in the same way as starting an update: same
  // result, same two lines.
  EXPECT_EQ(rig.session.engine.AskVersion(), UpdateEngine::StartResult::NoDevice);
  EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{
                                   "Error: Can't open communication port!!!\r\n",
                                   "Error: Can't open virtual:tzv-0: Permission denied!!!\r\n"}));
  EXPECT_TRUE(rig.device.Received().empty());
}

// Question and update share one rig and its logs, which are not cleared in between, so anything
// the question left behind would show in the lists compared at the end.
TEST(VersionQuestion, AnUpdateFollowsAsUsual) {
  TempDir dir;
  UpdateRig rig;
  ASSERT_EQ(rig.session.engine.AskVersion(), UpdateEngine::StartResult::Started);
  // Counted among the rig's runs, so that the update's end is the next one.
  ASSERT_EQ(rig.owner.WaitForEnd(++rig.updates), true);
  ASSERT_EQ(rig.Run(TargetLoader, dir.WriteImage("image.bin", 300)), true);
  EXPECT_EQ(rig.owner.Lines(), (std::vector<std::string>{"Bios Version: TZV BL 1.02\r\n",
                                                         "Updating, don't remove power.\r\n",
                                                         "\r\n", "Update Success.\r\n"}));
  // One entry, from the question. The loader update asks for the version as well, but its answer
  // appears as the Bios Version line above and is not added here.
  EXPECT_EQ(rig.owner.Versions(), (std::vector<std::string>{"TZV BL 1.02"}));
}

}  // namespace
}  // namespace tzv
