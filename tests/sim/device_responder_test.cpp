// The device's side of the conversation as both the virtual device and the
// USB gadget program answer: replies, taken chunks, and the faults.
#include "sim/device_responder.h"

#include <gtest/gtest.h>

namespace tzv {
namespace {

OutReport Command(std::uint8_t code) {
  OutReport report{};
  report[kCodeOffset] = code;
  return report;
}

OutReport Length(std::uint32_t value) {
  OutReport report = Command(CmdLength);
  for (std::size_t i = 0; i < 4; ++i)
    report[kPayloadOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return report;
}

// The reply codes of a response, in order.
std::vector<std::uint8_t> Codes(const DeviceResponse& response) {
  std::vector<std::uint8_t> codes;
  for (const std::vector<std::uint8_t>& reply : response.replies) {
    EXPECT_EQ(reply.size(), kInReportSize);
    EXPECT_EQ(reply[kReportIdOffset], 0);
    codes.push_back(reply[kCodeOffset]);
  }
  return codes;
}

using Codes_ = std::vector<std::uint8_t>;

TEST(DeviceResponder, BothConversations) {
  VirtualDeviceOptions options;
  options.versionText = "BL 9";
  DeviceResponder device(options);
  // The boot loader's: CmdVersion first, so CmdStart gets ReplySelect alone.
  const DeviceResponse version = device.Answer(Command(CmdVersion));
  ASSERT_EQ(Codes(version), Codes_{ReplyVersion});
  EXPECT_EQ(version.replies[0][kVersionLengthOffset], 4);
  EXPECT_EQ(std::string(version.replies[0].begin() + kVersionBytesOffset,
                        version.replies[0].begin() + kVersionBytesOffset + 4),
            "BL 9");
  EXPECT_EQ(Codes(device.Answer(Command(CmdStart))), Codes_{ReplySelect});
  EXPECT_EQ(Codes(device.Answer(Command(CmdSelectLoader))), Codes_{ReplyLength});
  const DeviceResponse length = device.Answer(Length(512));
  EXPECT_EQ(Codes(length), Codes_{ReplyData});
  EXPECT_TRUE(length.imageRestarted);
  const DeviceResponse chunk = device.Answer(Command(CmdData));
  EXPECT_EQ(Codes(chunk), Codes_{ReplyData});
  EXPECT_TRUE(chunk.chunkTaken);
  EXPECT_FALSE(chunk.leave);
  EXPECT_EQ(device.dataChunks(), 1u);
  // The application's: CmdStart alone gets the version first.
  EXPECT_EQ(Codes(device.Answer(Command(CmdStart))), (Codes_{ReplyVersion, ReplySelect}));
  EXPECT_EQ(Codes(device.Answer(Command(CmdSelectApp))), Codes_{ReplyLength});
  // Unknown commands go unanswered.
  EXPECT_TRUE(device.Answer(Command(0x99)).replies.empty());
}

TEST(DeviceResponder, Faults) {
  struct Case {
    const char* name;
    void (*set)(VirtualDeviceOptions&);
    std::vector<Codes_> replies;  // to CmdSelectApp, CmdLength 1024, then three CmdData
  };
  const std::vector<Case> cases = {
      {"reject at select",
       [](VirtualDeviceOptions& o) { o.rejectAt = RejectPoint::Select; },
       {{ReplyReject}, {ReplyData}, {ReplyData}, {ReplyData}, {ReplyData}}},
      {"reject at length",
       [](VirtualDeviceOptions& o) { o.rejectAt = RejectPoint::Length; },
       {{ReplyLength}, {ReplyReject}, {ReplyData}, {ReplyData}, {ReplyData}}},
      {"too large for the capacity",
       [](VirtualDeviceOptions& o) { o.capacity = 768; },
       {{ReplyLength}, {ReplyReject}, {ReplyData}, {ReplyData}, {ReplyData}}},
      {"reject data 2",
       [](VirtualDeviceOptions& o) {
         o.rejectAt = RejectPoint::Data;
         o.rejectDataChunk = 2;
       },
       {{ReplyLength}, {ReplyData}, {ReplyData}, {ReplyReject}, {ReplyData}}},
      {"silent after 2",
       [](VirtualDeviceOptions& o) { o.silentAfterChunk = 2; },
       {{ReplyLength}, {ReplyData}, {ReplyData}, {}, {}}},
      {"other selector reply",
       [](VirtualDeviceOptions& o) { o.selectorReply = 0x77; },
       {{0x77}, {ReplyData}, {ReplyData}, {ReplyData}, {ReplyData}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDeviceOptions options;
    c.set(options);
    DeviceResponder device(options);
    std::vector<Codes_> replies;
    replies.push_back(Codes(device.Answer(Command(CmdSelectApp))));
    replies.push_back(Codes(device.Answer(Length(1024))));
    for (int i = 0; i < 3; ++i) {
      const DeviceResponse chunk = device.Answer(Command(CmdData));
      EXPECT_TRUE(chunk.chunkTaken || chunk.replies.empty());
      replies.push_back(Codes(chunk));
    }
    EXPECT_EQ(replies, c.replies);
  }
}

// What a shift's virtual operator learns from each answer: a refusal, or the
// acknowledgement of the chunk that completes the announced length.
TEST(DeviceResponder, TellsWhenTheBoardIsDone) {
  struct Case {
    const char* name;
    void (*set)(VirtualDeviceOptions&);
    std::string rejected;  // per answer to CmdSelectApp, CmdLength 96, three CmdData: R or .
    std::string last;      // the same answers: L for the last chunk acknowledged
  };
  const std::vector<Case> cases = {
      {"behaves", [](VirtualDeviceOptions&) {}, ".....", "....L"},
      {"reject at select", [](VirtualDeviceOptions& o) { o.rejectAt = RejectPoint::Select; },
       "R....", "....L"},
      {"reject at length", [](VirtualDeviceOptions& o) { o.rejectAt = RejectPoint::Length; },
       ".R...", "....L"},
      {"reject the last chunk",
       [](VirtualDeviceOptions& o) {
         o.rejectAt = RejectPoint::Data;
         o.rejectDataChunk = 3;
       },
       "....R", "....."},
      {"silent before the last", [](VirtualDeviceOptions& o) { o.silentAfterChunk = 2; }, ".....",
       "....."},
      {"unplugged at the last", [](VirtualDeviceOptions& o) { o.unplugAfterChunk = 3; }, ".....",
       "....."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDeviceOptions options;
    c.set(options);
    DeviceResponder device(options);
    std::string rejected;
    std::string last;
    const auto note = [&](const DeviceResponse& response) {
      rejected += response.rejected ? 'R' : '.';
      last += response.lastChunkAnswered ? 'L' : '.';
    };
    note(device.Answer(Command(CmdSelectApp)));
    note(device.Answer(Length(96)));
    for (int i = 0; i < 3; ++i) note(device.Answer(Command(CmdData)));
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(last, c.last);
  }
}

TEST(DeviceResponder, UnplugTakesTheChunkAndLeavesWithoutAnswer) {
  VirtualDeviceOptions options;
  options.unplugAfterChunk = 2;
  DeviceResponder device(options);
  device.Answer(Length(256));
  EXPECT_FALSE(device.Answer(Command(CmdData)).leave);
  const DeviceResponse second = device.Answer(Command(CmdData));
  EXPECT_TRUE(second.leave);
  EXPECT_TRUE(second.chunkTaken);
  EXPECT_TRUE(second.replies.empty());
}

TEST(DeviceResponder, PluggedInAgainItTalksAgain) {
  VirtualDeviceOptions options;
  options.silentAfterChunk = 1;
  DeviceResponder device(options);
  device.Answer(Command(CmdVersion));
  device.Answer(Command(CmdData));
  EXPECT_TRUE(device.silent());
  EXPECT_TRUE(device.Answer(Command(CmdStart)).replies.empty());
  device.Restart();
  EXPECT_FALSE(device.silent());
  // A new conversation: the version asked before the unplug does not count.
  EXPECT_EQ(Codes(device.Answer(Command(CmdStart))), (Codes_{ReplyVersion, ReplySelect}));
}

TEST(DeviceResponder, NoiseComesAheadOfEveryReply) {
  VirtualDeviceOptions options;
  options.noise = true;
  DeviceResponder device(options);
  const DeviceResponse response = device.Answer(Command(CmdVersion));
  ASSERT_EQ(response.replies.size(), 4u);
  EXPECT_EQ(response.replies[0][kReportIdOffset], 1);         // wrong report ID
  EXPECT_EQ(response.replies[1].size(), kInReportSize - 1);   // short
  EXPECT_EQ(response.replies[2][kCodeOffset], '7');           // unknown code
  EXPECT_EQ(response.replies[3][kCodeOffset], ReplyVersion);  // the reply itself
  EXPECT_EQ(response.replies[3][kReportIdOffset], 0);
}

}  // namespace
}  // namespace tzv
