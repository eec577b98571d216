// What the device sees of the reply it gives to an update in progress: the
// reports that go out after it, the lines the operator reads and how the
// update ends. The device's answer to the target selector chooses the
// update's next step, so each reply it may send there is a row; a refusal of
// the length or of a chunk ends the update in its own words.
#include <gtest/gtest.h>

#include <ostream>

#include "update_rig.h"

namespace tzv {
namespace {

using testing::TempDir;
using testing::UpdateRig;

struct SelectorCase {
  std::string name;
  UpdateTarget target;
  std::optional<std::uint8_t> selectorReply;  // the device's usual one when not set
  RejectPoint rejectAt;
  // The device's own replies would go on for ever: writes after the sixth fail.
  bool boundWrites;
  std::vector<std::uint8_t> commands;  // what the device receives, in order
  std::vector<std::string> lines;
  UpdateOutcome outcome;
};

void PrintTo(const SelectorCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kBios = "Bios Version: TZV BL 1.02\r\n";
const std::string kBootLoader = "BootLoader Version: TZV BL 1.02\r\n";
const std::string kAbort = "Error: Updating abort!!!\r\n";
const std::string kNotResponding = "Error: Device not responding!!!\r\n";
const std::string kOutOfTurn = "Error: Unexpected reply from the device!!!\r\n";
const std::string kCannotWrite = "Error: Can't write to device!!!\r\n";

// A 300-byte image: two blocks of eight chunks.
std::vector<std::uint8_t> WithData(std::vector<std::uint8_t> commands, std::size_t chunks = 16) {
  commands.insert(commands.end(), chunks, CmdData);
  return commands;
}

std::vector<SelectorCase> SelectorCases() {
  const std::vector<std::uint8_t> loaderOpening = {CmdVersion, CmdStart, CmdSelectLoader};
  const std::vector<std::uint8_t> appOpening = {CmdStart, CmdSelectApp};
  const std::vector<std::string> loaderSilent = {kBios, kNotResponding, kAbort};
  const std::vector<std::string> appSilent = {kBootLoader, kNotResponding, kAbort};
  return {
      // The length next: the image goes out, chunk by chunk.
      {"loader_length_asked",
       TargetLoader,
       ReplyLength,
       RejectPoint::None,
       false,
       WithData({CmdVersion, CmdStart, CmdSelectLoader, CmdLength}),
       {kBios, log_line::kUpdating, "\r\n", "Update Success.\r\n"},
       UpdateOutcome::Success},
      {"app_length_asked",
       TargetApp,
       ReplyLength,
       RejectPoint::None,
       false,
       WithData({CmdStart, CmdSelectApp, CmdLength}),
       {kBootLoader, log_line::kUpdating, "Update Success.\r\n"},
       UpdateOutcome::Success},
      // A refused target: nothing more goes out; the application says why.
      {"loader_refused",
       TargetLoader,
       ReplyReject,
       RejectPoint::None,
       false,
       loaderOpening,
       {kBios, kAbort},
       UpdateOutcome::Rejected},
      {"app_refused",
       TargetApp,
       ReplyReject,
       RejectPoint::None,
       false,
       appOpening,
       {kBootLoader, log_line::kWrongApp, kAbort},
       UpdateOutcome::Rejected},
      // Data asked before this update told its length: never a chunk.
      {"loader_data_before_length",
       TargetLoader,
       ReplyData,
       RejectPoint::None,
       false,
       loaderOpening,
       {kBios, kOutOfTurn, kAbort},
       UpdateOutcome::Rejected},
      {"app_data_before_length",
       TargetApp,
       ReplyData,
       RejectPoint::None,
       false,
       appOpening,
       {kBootLoader, kOutOfTurn, kAbort},
       UpdateOutcome::Rejected},
      // The selector asked again: it goes out again.
      {"loader_selector_again",
       TargetLoader,
       ReplySelect,
       RejectPoint::None,
       true,
       {CmdVersion, CmdStart, CmdSelectLoader, CmdSelectLoader, CmdSelectLoader, CmdSelectLoader},
       {kBios, kCannotWrite, kAbort},
       UpdateOutcome::WriteFailed},
      {"app_selector_again",
       TargetApp,
       ReplySelect,
       RejectPoint::None,
       true,
       {CmdStart, CmdSelectApp, CmdSelectApp, CmdSelectApp, CmdSelectApp, CmdSelectApp},
       {kBootLoader, kCannotWrite, kAbort},
       UpdateOutcome::WriteFailed},
      // A version: the boot loader's update starts over from its start
      // command; the application's logs it and still waits for its answer.
      {"loader_version_starts_over",
       TargetLoader,
       ReplyVersion,
       RejectPoint::None,
       true,
       {CmdVersion, CmdStart, CmdSelectLoader, CmdStart, CmdStart, CmdStart},
       {kBios, kBios, kBios, kBios, kBios, kCannotWrite, kAbort},
       UpdateOutcome::WriteFailed},
      {"app_version_logged_then_silence",
       TargetApp,
       ReplyVersion,
       RejectPoint::None,
       false,
       appOpening,
       {kBootLoader, kBootLoader, kNotResponding, kAbort},
       UpdateOutcome::NotResponding},
      // Codes of no reply: dropped, as if the device said nothing.
      {"loader_unknown_code", TargetLoader, '1', RejectPoint::None, false, loaderOpening,
       loaderSilent, UpdateOutcome::NotResponding},
      {"app_unknown_code", TargetApp, '1', RejectPoint::None, false, appOpening, appSilent,
       UpdateOutcome::NotResponding},
      {"loader_zero_code", TargetLoader, 0x00, RejectPoint::None, false, loaderOpening,
       loaderSilent, UpdateOutcome::NotResponding},
      {"app_high_code", TargetApp, 0xFF, RejectPoint::None, false, appOpening, appSilent,
       UpdateOutcome::NotResponding},
      // Past the selector: the length or a chunk refused ends the update.
      {"loader_length_refused",
       TargetLoader,
       std::nullopt,
       RejectPoint::Length,
       false,
       {CmdVersion, CmdStart, CmdSelectLoader, CmdLength},
       {kBios, log_line::kUpdating, log_line::kWrongLoader, kAbort},
       UpdateOutcome::Rejected},
      {"app_chunk_refused",
       TargetApp,
       std::nullopt,
       RejectPoint::Data,
       false,
       WithData({CmdStart, CmdSelectApp, CmdLength}, 1),
       {kBootLoader, log_line::kUpdating, log_line::kWrongApp, kAbort},
       UpdateOutcome::Rejected},
  };
}

class SelectorReplies : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorReplies, ChooseWhatTheDeviceReceivesNext) {
  const SelectorCase& c = GetParam();
  TempDir dir;
  VirtualDeviceOptions options;
  options.selectorReply = c.selectorReply;
  options.rejectAt = c.rejectAt;
  if (c.boundWrites) options.failWritesAfter = 6;
  UpdateRig rig(options);
  // Silence ends the update at the reply timeout: a short one.
  if (c.outcome == UpdateOutcome::NotResponding) {
    rig.session.SetReplyTimeout(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(rig.Run(c.target, dir.WriteImage("image.bin", 300)).has_value());
  std::vector<std::uint8_t> commands;
  for (const OutReport& report : rig.device.Received()) commands.push_back(report[kCodeOffset]);
  if (!c.boundWrites) {
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(rig.owner.Lines(), c.lines);
  } else {
    // A device that answers every command at once keeps more than one answer
    // on its way: past the first one sent again, which command goes out
    // next depends on which answer the update was waiting for. What is
    // fixed: the opening, the first command sent again, and the end.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(commands.begin(), commands.begin() + 4),
              std::vector<std::uint8_t>(c.commands.begin(), c.commands.begin() + 4));
    const std::vector<std::string> lines = rig.owner.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), c.lines.front());
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i], c.lines.front()) << i;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              std::vector<std::string>(c.lines.end() - 2, c.lines.end()));
  }
  EXPECT_EQ(rig.owner.LastOutcome(), c.outcome);
  EXPECT_EQ(rig.session.engine.activeUpdate(), TargetNone);
}

INSTANTIATE_TEST_SUITE_P(Update, SelectorReplies, ::testing::ValuesIn(SelectorCases()),
                         [](const ::testing::TestParamInfo<SelectorCase>& row) {
                           return row.param.name;
                         });

}  // namespace
}  // namespace tzv
