// Replies that do not belong to the report they seem to answer: a late one
// from an update already over, and a data reply before this update's length.
#include <gtest/gtest.h>

#include "update_rig.h"

namespace tzv {
namespace {

using testing::TempDir;
using testing::UpdateRig;

std::vector<std::uint8_t> Reply(std::uint8_t code) {
  std::vector<std::uint8_t> reply(kInReportSize, 0);
  reply[kCodeOffset] = code;
  return reply;
}

std::vector<std::uint8_t> Commands(const std::vector<OutReport>& reports) {
  std::vector<std::uint8_t> codes;
  for (const OutReport& report : reports) codes.push_back(report[kCodeOffset]);
  return codes;
}

TEST(LateReplies, AReplyBeforeTheFirstReportOfAnUpdateHasNoEffectInIt) {
  const std::vector<std::string> loaderLog = {"Bios Version: TZV BL 1.02\r\n",
                                              "Updating, don't remove power.\r\n", "\r\n",
                                              "Update Success.\r\n"};
  const std::vector<std::string> appLog = {"BootLoader Version: TZV BL 1.02\r\n",
                                           "Updating, don't remove power.\r\n",
                                           "Update Success.\r\n"};
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    for (const std::uint8_t code :
         {ReplyVersion, ReplySelect, ReplyLength, ReplyData, ReplyReject}) {
      SCOPED_TRACE(::testing::Message() << "target " << target << ", late reply " << int{code});
      TempDir dir;
      UpdateRig rig;
      // The late reply is read and routed after the update has started and
      // before its worker has sent anything.
      rig.owner.onImagePath = [&] {
        rig.device.Inject(Reply(code));
        ASSERT_TRUE(rig.device.WaitForRepliesRead(std::chrono::seconds(30)));
      };
      const std::string image = dir.WriteImage("image.bin", 300);
      ASSERT_EQ(rig.Run(target, image), true);
      EXPECT_EQ(rig.owner.Lines(), target == TargetLoader ? loaderLog : appLog);
      std::vector<std::uint8_t> expected =
          target == TargetLoader
              ? std::vector<std::uint8_t>{CmdVersion, CmdStart, CmdSelectLoader, CmdLength}
              : std::vector<std::uint8_t>{CmdStart, CmdSelectApp, CmdLength};
      expected.insert(expected.end(), 16, CmdData);
      EXPECT_EQ(Commands(rig.device.Received()), expected);
    }
  }
}

TEST(OutOfTurnReplies, DataBeforeThisUpdatesLengthAborts) {
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    SCOPED_TRACE(target);
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", 1000);
    VirtualDeviceOptions options;
    options.selectorReply = ReplyData;
    UpdateRig rig(options);
    // The second time round, nothing of the first update may count either.
    for (int update = 0; update < 2; ++update) {
      rig.owner.Clear();
      ASSERT_EQ(rig.Run(target, image), false);
      EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::Rejected);
      const std::vector<std::string> lines = rig.owner.Lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "Error: Unexpected reply from the device!!!\r\n");
      EXPECT_EQ(lines.back(), "Error: Updating abort!!!\r\n");
      EXPECT_EQ(rig.device.dataChunks(), 0u);
    }
  }
}

}  // namespace
}  // namespace tzv
