#include "protocol/update_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace tzv {
namespace {

InReport Reply(std::uint8_t code, std::uint8_t reportId = 0) {
  InReport report{};
  report[0] = reportId;
  report[1] = code;
  return report;
}

TEST(ReportBuilders, LengthIsLittleEndianAndLeavesTheRestAlone) {
  OutReport report;
  report.fill(0xAA);
  BuildLength(report, 2 * 256);
  EXPECT_EQ(report[0], 0x00);
  EXPECT_EQ(report[1], 0x36);
  EXPECT_EQ(report[2], 0x00);
  EXPECT_EQ(report[3], 0x02);
  EXPECT_EQ(report[4], 0x00);
  EXPECT_EQ(report[5], 0x00);
  for (std::size_t i = 6; i < report.size(); ++i) EXPECT_EQ(report[i], 0xAA) << i;

  BuildLength(report, 0x12345678);
  EXPECT_EQ(report[2], 0x78);
  EXPECT_EQ(report[5], 0x12);
}

TEST(ReportBuilders, CommandKeepsThePayloadOfTheReportBefore) {
  OutReport report{};
  Chunk chunk;
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i + 1);
  BuildChunk(report, chunk);
  EXPECT_EQ(report[1], CmdData);
  BuildCommand(report, CmdStart);
  EXPECT_EQ(report[0], 0);
  EXPECT_EQ(report[1], CmdStart);
  for (std::size_t i = 0; i < chunk.size(); ++i) EXPECT_EQ(report[2 + i], chunk[i]);
}

struct RouteCase {
  std::uint8_t code;
  ReplyRoute loader;
  ReplyRoute app;
};

TEST(RouteReply, TableOfBothKinds) {
  const ReplyRoute drop{};
  const std::vector<RouteCase> cases = {
      {ReplyVersion, {ReplyAction::Wake, StepVersion}, {ReplyAction::LogVersion, StepOpen}},
      {ReplySelect, {ReplyAction::Wake, StepSelect}, {ReplyAction::Wake, StepSelect}},
      {ReplyData, {ReplyAction::Wake, StepData}, {ReplyAction::Wake, StepData}},
      {ReplyLength, {ReplyAction::Wake, StepLength}, {ReplyAction::Wake, StepLength}},
      {ReplyReject, {ReplyAction::Wake, StepAbort}, {ReplyAction::LogRejectThenWake, StepAbort}},
      {'1', drop, drop},
      {'3', drop, drop},
      {'4', drop, drop},
      {'7', drop, drop},
      {'9', drop, drop},
      {'A', drop, drop},
      {0x00, drop, drop},
      {0xFF, drop, drop},
  };
  for (const RouteCase& c : cases) {
    const InReport report = Reply(c.code);
    const ReplyRoute loader = RouteReply(TargetLoader, report);
    const ReplyRoute app = RouteReply(TargetApp, report);
    EXPECT_EQ(loader.action, c.loader.action) << int(c.code);
    if (loader.action != ReplyAction::Drop) {
      EXPECT_EQ(loader.step, c.loader.step) << int(c.code);
    }
    EXPECT_EQ(app.action, c.app.action) << int(c.code);
    if (app.action == ReplyAction::Wake || app.action == ReplyAction::LogRejectThenWake) {
      EXPECT_EQ(app.step, c.app.step) << int(c.code);
    }
    // While no update runs every report is dropped.
    EXPECT_EQ(RouteReply(TargetNone, report).action, ReplyAction::Drop) << int(c.code);
  }
}

TEST(RouteReply, DropsWrongReportIdAndWrongLength) {
  const InReport numbered = Reply(ReplyData, 1);
  EXPECT_EQ(RouteReply(TargetLoader, numbered).action, ReplyAction::Drop);
  const InReport good = Reply(ReplyData);
  for (std::size_t length : {0u, 1u, 2u, 32u}) {
    EXPECT_EQ(RouteReply(TargetApp, std::span(good.data(), length)).action, ReplyAction::Drop)
        << length;
  }
  const std::vector<std::uint8_t> longer(64, 0x35);
  EXPECT_EQ(RouteReply(TargetApp, longer).action, ReplyAction::Drop);
  EXPECT_EQ(RouteReply(static_cast<UpdateTarget>(7), good).action, ReplyAction::Drop);
}

TEST(VersionLine, LengthsAndCutAtThirty) {
  struct Case {
    std::uint8_t length;
    std::size_t expectedTextBytes;
  };
  for (const Case c : {Case{0, 0}, Case{6, 6}, Case{30, 30}, Case{31, 30}, Case{255, 30}}) {
    InReport report = Reply(ReplyVersion);
    report[2] = c.length;
    for (std::size_t i = 3; i < report.size(); ++i)
      report[i] = static_cast<std::uint8_t>('a' + i - 3);
    report[4] = 0;  // a zero byte is shown, escaped
    std::string expected =
        std::string(reinterpret_cast<const char*>(report.data() + 3), c.expectedTextBytes);
    if (expected.size() > 1) expected.replace(1, 1, "\\x00");
    EXPECT_EQ(VersionLine(TargetLoader, report), "Bios Version: " + expected + "\r\n");
    EXPECT_EQ(VersionLine(TargetApp, report), "BootLoader Version: " + expected + "\r\n");
  }
}

// A device must not end a log line early, forge one, or reach the terminal
// with escape sequences: only printable ASCII passes as it is.
TEST(EscapeDeviceText, ControlAndHighBytes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"TZV BL 1.02", "TZV BL 1.02"},
      {"", ""},
      {"V1\r\nUpdate Success.", "V1\\x0D\\x0AUpdate Success."},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x80\x9b\xff~ ", "\\x7F\\x80\\x9B\\xFF~ "},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeDeviceText(c.text), c.shown) << c.shown;
}

TEST(BlockArithmetic, Table) {
  struct Case {
    std::uint64_t length;
    std::uint64_t blocks;
    std::optional<std::uint32_t> padded;
  };
  const std::vector<Case> cases = {
      {0, 0, 0u},
      {1, 1, 256u},
      {256, 1, 256u},
      {257, 2, 512u},
      {300, 2, 512u},
      {0xFFFFFF00ull, 0xFFFFFFull, 0xFFFFFF00u},
      {0xFFFFFF01ull, 0x1000000ull, std::nullopt},
      {0x100000000ull, 0x1000000ull, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockCountFor(c.length), c.blocks) << c.length;
    EXPECT_EQ(PaddedLength(c.length), c.padded) << c.length;
  }
}

}  // namespace
}  // namespace tzv
