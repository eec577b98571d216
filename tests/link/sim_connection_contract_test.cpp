// The connection contract over the simulated devices' in-process transport:
// the virtual device, which answers through its responder, and the replay
// device, which answers as a recording says.
#include <chrono>
#include <string>

#include "hid_connection_contract.h"
#include "protocol/byte_text.h"
#include "recording/recording_reader.h"
#include "sim/replay_device.h"
#include "sim/virtual_device.h"

namespace tzv::testing {
namespace {

// CmdVersion, its payload counting up so that a cut or shifted report shows.
OutReport VersionRequest() {
  OutReport report{};
  for (std::size_t i = kPayloadOffset; i < report.size(); ++i)
    report[i] = static_cast<std::uint8_t>(i);
  report[kCodeOffset] = CmdVersion;
  return report;
}

// Drives the device directly: the test's requests go in through the connection, and the device's
// own record of received reports is what the rig checks them against.
class VirtualRig : public ConnectionRig {
 public:
  VirtualRig() {
    OpenResult opened = device_.Open(kVirtualDevicePath);
    EXPECT_NE(opened.connection, nullptr) << opened.error;
    connection_ = std::move(opened.connection);
  }

  HidConnection& connection() override { return *connection_; }
  OutReport Request() const override { return VersionRequest(); }
  std::vector<std::uint8_t> Reply() const override {
    // The version as the device gives it by default.
    const std::string text = "TZV BL 1.02";
    std::vector<std::uint8_t> reply(kInReportSize, 0);
    reply[kCodeOffset] = ReplyVersion;
    // The text is 11 characters long, so this byte is 11; the bytes after the text keep the zeros
    // the vector was made with.
    reply[kVersionLengthOffset] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), reply.begin() + kVersionBytesOffset);
    return reply;
  }
  std::vector<std::uint8_t> DeviceTakes() override {
    // Counted up before the wait, because the wait is for a total: the first call waits for 1
    // report and takes index 0, the second waits for 2 and takes index 1.
    ++taken_;
    if (!device_.WaitForReports(taken_, std::chrono::seconds(10))) return {};
    const OutReport report = device_.Received().at(taken_ - 1);
    return {report.begin(), report.end()};
  }
  void Remove() override { device_.Unplug(); }
  void SendUnasked(const std::vector<std::uint8_t>& report) override { device_.Inject(report); }
  // True while the device holds no report beyond those already handed out by DeviceTakes.
  bool NothingReceived() override { return device_.Received().size() == taken_; }

 private:
  VirtualDevice device_;
  // Declared after the device, so it is destroyed before it.
  std::unique_ptr<HidConnection> connection_;
  std::size_t taken_ = 0;
};

// Writes a recording to suit the script, parses it and plays it back. The recorded bytes come from
// the same Request and Reply that the tests compare with, so the two cannot drift apart.
class ReplayRig : public ConnectionRig {
 public:
  explicit ReplayRig(DeviceScript script) {
    RecordingRead read = ParseRecording(Recorded(script), "contract.jsonl");
    EXPECT_TRUE(read.recording) << read.error;
    // A failed EXPECT does not end the constructor, so an empty recording is used rather than
    // dereferencing a missing one.
    replay_ = std::make_unique<ReplayDevice>(read.recording ? *read.recording : Recording{},
                                             "contract.jsonl");
    OpenResult opened = replay_->Open(kPath);
    EXPECT_NE(opened.connection, nullptr) << opened.error;
    connection_ = std::move(opened.connection);
  }

  HidConnection& connection() override { return *connection_; }
  OutReport Request() const override { return VersionRequest(); }
  std::vector<std::uint8_t> Reply() const override {
    std::vector<std::uint8_t> reply(kInReportSize);
    // Each byte differs from its neighbours, for example byte 2 is 0x42, so a shifted reply shows;
    // the report ID and the code are then written over the first values.
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(0x40 + i);
    reply[0] = 0;
    reply[kCodeOffset] = ReplyVersion;
    return reply;
  }
  // The replay compares each report whole with the recorded one and departs
  // at the first that differs.
  std::vector<std::uint8_t> DeviceTakes() override {
    if (replay_->FirstDeparture()) {
      ADD_FAILURE() << *replay_->FirstDeparture();
      return {};
    }
    // With no departure the report equalled the recorded one, which was made from Request, so that
    // is what the device took.
    const OutReport request = Request();
    return {request.begin(), request.end()};
  }
  // Under LeaveAfterRequest the removal is recorded right after the one request, so writing that
  // request is what brings the replay to it.
  void Remove() override {
    EXPECT_EQ(connection_->Write(Request(), std::chrono::seconds(1)), WriteStatus::Done);
  }
  // The replay sends only what its recording holds, so there is nothing to inject.
  void SendUnasked(const std::vector<std::uint8_t>&) override {}
  bool NothingReceived() override { return !replay_->FirstDeparture(); }

 private:
  // Used both in the recorded lines and for the open, which must name the same device.
  static constexpr const char* kPath = "/dev/hidraw7";

  std::string Recorded(DeviceScript script) const {
    // Built by appending: GCC 12 for i686 warns falsely (-Wrestrict) on the
    // same line made with operator+.
    const auto line = [](int micros, const std::string& body) {
      // The body is bare JSON members without braces: line(1, "event":"open") becomes
      // {"time_us":1,"path":"/dev/hidraw7","event":"open"} and a newline.
      std::string text = R"({"time_us":)";
      text += std::to_string(micros);
      text += R"(,"path":")";
      text += kPath;
      text += "\",";
      text += body;
      text += "}\n";
      return text;
    };
    const auto hex = [](const auto& bytes) {
      return HexText(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
    std::string out = R"("event":"out","hex":")";
    out += hex(Request());
    out += '"';
    std::string in = R"("event":"in","hex":")";
    in += hex(Reply());
    in += '"';
    std::string text =
        R"({"format":"tzv-recording","version":1})"
        "\n" +
        line(0, R"("event":"device","vendor":"8865","product":"8856","version":"0200")") +
        line(1, R"("event":"open")");
    switch (script) {
      case DeviceScript::Answer:
        // Two full exchanges, at times 2 to 5, so a test can write and read twice.
        text += line(2, out) + line(3, in) + line(4, out) + line(5, in);
        break;
      case DeviceScript::LeaveAfterRequest:
        text += line(2, out) + line(3, R"("event":"removed")");
        break;
      case DeviceScript::Nothing:
        break;
    }
    // Time 9 lies after the last event of every script, which keeps the times rising.
    return text + R"({"time_us":9,"event":"end","exit":0})" + "\n";
  }

  std::unique_ptr<ReplayDevice> replay_;
  std::unique_ptr<HidConnection> connection_;
};

// The virtual rig ignores the script, since its device answers by itself and is unplugged by a
// direct call; the replay must know the course beforehand.
INSTANTIATE_TEST_SUITE_P(
    SimulatedDevices, HidConnectionContract,
    ::testing::Values(
        ConnectionKind{"Virtual", [](DeviceScript) { return std::make_unique<VirtualRig>(); }},
        ConnectionKind{"Replay",
                       [](DeviceScript script) { return std::make_unique<ReplayRig>(script); }}),
    KindName);

}  // namespace
}  // namespace tzv::testing
