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
  // While no update runs every reply is dropped. What each reply does to an
  // update in progress is seen from the device (tests/update/selector_replies_test.cpp).
  for (const std::uint8_t code : {ReplyVersion, ReplySelect, ReplyData, ReplyLength, ReplyReject}) {
    EXPECT_EQ(RouteReply(TargetNone, Reply(code)).action, ReplyAction::Drop) << int{code};
  }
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
