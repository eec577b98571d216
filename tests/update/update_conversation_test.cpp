// Whole conversations against the virtual device: the reports on the wire,
// the log, the progress bar.
#include <gtest/gtest.h>

#include <algorithm>

#include "update_rig.h"

namespace tzv {
namespace {

using testing::Padded;
using testing::ProgressEvent;
using testing::TempDir;
using testing::UpdateRig;

// Reads the four length bytes at offsets 2 to 5, lowest byte first: 00 02 00 00 gives 512. Each
// byte is widened to 32 bits before its shift, so that a top byte of 0x80 or more does not shift
// into the sign bit of an int.
std::uint32_t LengthValue(const OutReport& report) {
  return std::uint32_t{report[2]} | std::uint32_t{report[3]} << 8 | std::uint32_t{report[4]} << 16 |
         std::uint32_t{report[5]} << 24;
}

std::vector<std::uint8_t> Commands(const std::vector<OutReport>& reports) {
  std::vector<std::uint8_t> codes;
  for (const OutReport& report : reports) codes.push_back(report[1]);
  return codes;
}

// The commands of a complete update: the opening of the given kind, then one CmdData per chunk. An
// application update sends no CmdVersion, which puts its CmdLength at index 2 instead of 3.
std::vector<std::uint8_t> ExpectedCommands(UpdateTarget target, std::size_t chunks) {
  std::vector<std::uint8_t> codes;
  if (target == TargetLoader) {
    codes = {CmdVersion, CmdStart, CmdSelectLoader, CmdLength};
  } else {
    codes = {CmdStart, CmdSelectApp, CmdLength};
  }
  codes.insert(codes.end(), chunks, CmdData);
  return codes;
}

// Both kinds of update of a 300-byte image, report by report and line by line.
TEST(Conversation, UpdateTraces) {
  struct Case {
    UpdateTarget target;
    std::size_t lengthAt;  // the index of CmdLength on the wire
    std::vector<std::string> lines;
  };
  // Both kinds log a version line, though CmdVersion goes out for the loader alone. The loader's
  // log also has an empty line before the success line.
  const std::vector<Case> cases = {
      {TargetLoader,
       3,
       {"Bios Version: TZV BL 1.02\r\n", "Updating, don't remove power.\r\n", "\r\n",
        "Update Success.\r\n"}},
      {TargetApp,
       2,
       {"BootLoader Version: TZV BL 1.02\r\n", "Updating, don't remove power.\r\n",
        "Update Success.\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.target);
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", 300);
    UpdateRig rig;
    // Run returns an optional, so the comparison with true also rejects one that holds false,
    // which a bare truth test would let pass.
    ASSERT_EQ(rig.Run(c.target, image), true);

    const std::vector<OutReport> wire = rig.device.Received();
    // 300 bytes are padded to two blocks of 256, 512 bytes in all, and go out as 16 chunks of 32.
    EXPECT_EQ(Commands(wire), ExpectedCommands(c.target, 16));
    for (const OutReport& report : wire) EXPECT_EQ(report[0], 0);
    // The first command after start carries zero payload bytes.
    EXPECT_TRUE(std::all_of(wire[0].begin() + 2, wire[0].end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(LengthValue(wire[c.lengthAt]), 512u);
    EXPECT_EQ(rig.device.ReceivedImage(), Padded(testing::ReadFile(image)));

    EXPECT_EQ(rig.owner.Lines(), c.lines);
    // The range is counted in blocks; the position moves once per block and returns to 0 after a
    // success.
    EXPECT_EQ(rig.owner.Progress(), (std::vector<ProgressEvent>{{ProgressEvent::Range, 2},
                                                                {ProgressEvent::Pos, 1},
                                                                {ProgressEvent::Pos, 2},
                                                                {ProgressEvent::Pos, 0}}));
    EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
    EXPECT_EQ(rig.session.engine.loaderJob.step.load(), StepOpen);
    EXPECT_EQ(rig.session.engine.appJob.step.load(), StepOpen);
  }
}

// Lengths on both sides of a block boundary: 256 bytes fill one block exactly, while 257 need a
// second, so the device is told 512 and gets 16 chunks, eight per block.
TEST(Conversation, BlockArithmetic) {
  struct Case {
    std::size_t length;
    std::uint32_t blocks;
  };
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    for (const Case c : {Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{300, 2}}) {
      SCOPED_TRACE(::testing::Message() << "target " << target << ", " << c.length << " bytes");
      TempDir dir;
      const std::string image = dir.WriteImage("image.bin", c.length);
      UpdateRig rig;
      ASSERT_EQ(rig.Run(target, image), true);
      const std::vector<OutReport> wire = rig.device.Received();
      EXPECT_EQ(Commands(wire), ExpectedCommands(target, 8 * c.blocks));
      const std::size_t lengthAt = target == TargetLoader ? 3 : 2;
      EXPECT_EQ(LengthValue(wire[lengthAt]), c.blocks * 256);
      EXPECT_EQ(rig.device.ReceivedImage(), Padded(testing::ReadFile(image)));

      std::vector<ProgressEvent> progress{{ProgressEvent::Range, c.blocks}};
      for (std::uint32_t b = 1; b <= c.blocks; ++b) progress.push_back({ProgressEvent::Pos, b});
      progress.push_back({ProgressEvent::Pos, 0});
      EXPECT_EQ(rig.owner.Progress(), progress);
      EXPECT_EQ(rig.owner.Lines().back(), "Update Success.\r\n");
    }
  }
}

TEST(Conversation, VersionLines) {
  struct Case {
    std::string text;
    // When empty, the virtual device keeps its own length byte. 31 and 255 claim more than the 30
    // characters of the text, and the line must still show just those 30.
    std::optional<std::uint8_t> lengthByte;
    std::string shown;
  };
  const std::string thirty = "0123456789abcdefghijABCDEFGHIJ";
  // The NUL case passes its length, 6, because a string built from the bare literal would end at
  // V1. Control bytes are expected as a backslash, x and two hex digits, so a CR LF from the
  // device does not break the log line.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {"V1.2.3", std::nullopt, "V1.2.3"},
      {std::string("V1\0.23", 6), std::nullopt, "V1\\x00.23"},
      {"V1\r\nUpdate Success.", std::nullopt, "V1\\x0D\\x0AUpdate Success."},
      {thirty, std::nullopt, thirty},
      {thirty, 31, thirty},
      {thirty, 255, thirty},
  };
  for (const Case& c : cases) {
    for (const UpdateTarget target : {TargetLoader, TargetApp}) {
      SCOPED_TRACE(::testing::Message() << "target " << target << ", text " << c.shown);
      TempDir dir;
      VirtualDeviceOptions options;
      options.versionText = c.text;
      options.versionLengthByte = c.lengthByte;
      UpdateRig rig(options);
      ASSERT_EQ(rig.Run(target, dir.WriteImage("image.bin", 10)), true);
      const std::string prefix = target == TargetLoader ? "Bios Version: " : "BootLoader Version: ";
      EXPECT_EQ(rig.owner.Lines().front(), prefix + c.shown + "\r\n");
    }
  }
}

// The quiet run is the reference: the noisy one must match its reports, log and progress exactly.
TEST(Conversation, NoiseIsDroppedAndChangesNothing) {
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", 600);
    UpdateRig quiet;
    ASSERT_EQ(quiet.Run(target, image), true);
    VirtualDeviceOptions options;
    options.noise = true;
    UpdateRig noisy(options);
    ASSERT_EQ(noisy.Run(target, image), true);
    EXPECT_EQ(noisy.device.Received(), quiet.device.Received());
    EXPECT_EQ(noisy.owner.Lines(), quiet.owner.Lines());
    EXPECT_EQ(noisy.owner.Progress(), quiet.owner.Progress());
  }
}

// Payload bytes outlive an update: a command that does not fill its payload sends what the report
// before it left there. The zero payload of a first command therefore holds for a fresh rig only.
TEST(Conversation, TwoUpdatesInARowCarryTheLastChunkIntoTheNextOpening) {
  TempDir dir;
  const std::string first = dir.WriteImage("first.bin", 40);
  const std::string second = dir.WriteImage("second.bin", 520);
  UpdateRig rig;
  ASSERT_EQ(rig.Run(TargetApp, first), true);
  // Received() goes on growing over the updates of one rig, so this count marks where the second
  // begins. The first takes 3 commands and 8 chunks, 11 reports: its last chunk is wire[10], the
  // next opening wire[11].
  const std::size_t firstCount = rig.device.Received().size();
  rig.owner.Clear();
  ASSERT_EQ(rig.Run(TargetLoader, second), true);

  const std::vector<OutReport> wire = rig.device.Received();
  const OutReport& lastChunk = wire[firstCount - 1];
  const OutReport& opening = wire[firstCount];
  EXPECT_EQ(opening[1], CmdVersion);
  EXPECT_TRUE(std::equal(opening.begin() + 2, opening.end(), lastChunk.begin() + 2));
  // CmdLength keeps bytes 6 to 33 of the report before it.
  const OutReport& length = wire[firstCount + 3];
  // The length itself fills bytes 2 to 5, so the comparison with the old chunk starts behind it.
  EXPECT_EQ(length[1], CmdLength);
  EXPECT_TRUE(std::equal(length.begin() + 6, length.end(), lastChunk.begin() + 6));

  const std::vector<OutReport> secondRun(wire.begin() + static_cast<std::ptrdiff_t>(firstCount),
                                         wire.end());
  // 520 bytes take three blocks, hence 24 chunks and a range of 3. The received image is the
  // second file alone, with nothing left of the first.
  EXPECT_EQ(Commands(secondRun), ExpectedCommands(TargetLoader, 24));
  EXPECT_EQ(rig.device.ReceivedImage(), Padded(testing::ReadFile(second)));
  EXPECT_EQ(rig.owner.Lines().back(), "Update Success.\r\n");
  EXPECT_EQ(rig.owner.Progress().front(), (ProgressEvent{ProgressEvent::Range, 3}));

  // And a third, of the first kind again.
  rig.owner.Clear();
  ASSERT_EQ(rig.Run(TargetApp, first), true);
  EXPECT_EQ(rig.owner.Lines().back(), "Update Success.\r\n");
}

}  // namespace
}  // namespace tzv
