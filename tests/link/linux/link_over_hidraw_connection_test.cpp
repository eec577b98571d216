// The device link, the reply reader and the update engine over a hidraw
// connection whose far end, a socket, plays the device: whole updates, and
// the device leaving and coming back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <vector>

#include "link/linux/hidraw_connection.h"
#include "socket_pair.h"
#include "update/update_session.h"
#include "update_rig.h"

namespace tzv {
namespace {

using testing::Receive;
using testing::Send;

constexpr const char* kPath = "/dev/hidraw7";

// One matching unnumbered device; each open gives a fresh socket pair whose
// device end the test takes.
class SocketBackend : public HidBackend {
 public:
  std::vector<HidDeviceInfo> Enumerate() override {
    return {{kPath, kVendorId, kProductId, kVersionNumber, "", {}}};
  }
  OpenResult Open(const std::string&) override {
    testing::SocketPair pair = testing::MakeSocketPair();
    std::lock_guard lock(mutex_);
    deviceEnds_.push_back(std::move(pair.device));
    return HidrawConnection::Adopt(std::move(pair.host), false);
  }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

  UniqueFd TakeDeviceEnd() {
    std::lock_guard lock(mutex_);
    if (deviceEnds_.empty()) return UniqueFd();
    UniqueFd end = std::move(deviceEnds_.back());
    deviceEnds_.pop_back();
    return end;
  }

 private:
  std::mutex mutex_;
  std::vector<UniqueFd> deviceEnds_;
};

// What an unnumbered device sends: 32 bytes, no report ID.
std::vector<std::uint8_t> Reply(std::uint8_t code, std::string_view text = {}) {
  std::vector<std::uint8_t> data(kInReportSize - 1, 0);
  data[0] = code;
  data[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), data.begin() + 2);
  return data;
}

class LinkOverHidrawConnection : public ::testing::Test {
 protected:
  LinkOverHidrawConnection() : session_(backend_, owner_) {
    std::signal(SIGPIPE, SIG_IGN);  // the socket stand-in only; see hidraw_connection_test
    // Only the device's removal may end a wait here.
    session_.SetReplyTimeout(std::chrono::minutes(10));
    session_.Start([](DeviceNotice) {});
  }

  UniqueFd StartAppUpdate(const std::string& image) {
    owner_.SetImagePath(image);
    EXPECT_EQ(session_.engine.StartUpdate(TargetApp), UpdateEngine::StartResult::Started);
    return backend_.TakeDeviceEnd();
  }

  // The next report the host wrote: all 34 bytes, report ID 0, this command.
  std::vector<std::uint8_t> ExpectCommand(const UniqueFd& device, std::uint8_t code) {
    std::vector<std::uint8_t> report = Receive(device);
    EXPECT_EQ(report.size(), kOutReportSize);
    if (report.size() != kOutReportSize) return report;
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], code);
    return report;
  }

  SocketBackend backend_;
  testing::RecordingOwner owner_;
  testing::TempDir dir_;
  UpdateSession session_;
};

TEST_F(LinkOverHidrawConnection, AWholeApplicationUpdateGoesThrough) {
  const std::string image = dir_.WriteImage("app.bin", 300);  // two blocks
  UniqueFd device = StartAppUpdate(image);
  ASSERT_TRUE(device.valid());

  ExpectCommand(device, CmdStart);
  Send(device, Reply(ReplyVersion, "V1.0"));
  Send(device, Reply(ReplySelect));
  ExpectCommand(device, CmdSelectApp);
  Send(device, Reply(ReplyLength));
  const std::vector<std::uint8_t> length = ExpectCommand(device, CmdLength);
  ASSERT_EQ(length.size(), kOutReportSize);
  EXPECT_EQ(std::vector<std::uint8_t>(length.begin() + 2, length.begin() + 6),
            (std::vector<std::uint8_t>{0x00, 0x02, 0x00, 0x00}));
  std::vector<std::uint8_t> received;
  for (std::size_t chunk = 0; chunk < 2 * kChunksPerBlock; ++chunk) {
    Send(device, Reply(ReplyData));
    const std::vector<std::uint8_t> report = ExpectCommand(device, CmdData);
    ASSERT_EQ(report.size(), kOutReportSize);
    received.insert(received.end(), report.begin() + 2, report.end());
  }
  Send(device, Reply(ReplyData));

  ASSERT_EQ(owner_.WaitForEnd(), true);
  std::vector<std::uint8_t> expected = testing::ReadFile(image);
  expected.resize(2 * kBlockSize, 0xFF);
  EXPECT_EQ(received, expected);
  const std::vector<std::string> lines = owner_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "BootLoader Version: V1.0\r\n"), lines.end());
  EXPECT_EQ(lines.back(), log_line::kSuccess);
}

// The device leaves while the reader waits for a reply: on the first
// connection, and again after it came back, when the reader reads the new one.
TEST_F(LinkOverHidrawConnection, RemovalDuringAReadEndsTheUpdateAndClosesTheLink) {
  const std::string image = dir_.WriteImage("app.bin", 40);
  const std::string versions[] = {"V1.0", "V2.0"};
  for (std::size_t run = 1; run <= std::size(versions); ++run) {
    const std::string& version = versions[run - 1];
    SCOPED_TRACE(version);
    if (run > 1) {
      const DeviceNotice arrival{kDeviceArrival, kDevTypeDeviceInterface, kPath};
      session_.link.HandleDeviceChange(arrival.eventType, &arrival);
      ASSERT_TRUE(session_.link.connected());
      owner_.Clear();
    }
    UniqueFd device = StartAppUpdate(image);
    ASSERT_TRUE(device.valid());
    ExpectCommand(device, CmdStart);
    Send(device, Reply(ReplyVersion, version));
    device.Reset();  // unplugged while the reader waits for the next reply

    ASSERT_EQ(owner_.WaitForEnd(run), false);
    EXPECT_EQ(owner_.Lines(), (std::vector<std::string>{"BootLoader Version: " + version + "\r\n",
                                                        log_line::kRemoved, log_line::kAbort}));
    EXPECT_FALSE(session_.link.connected());
    EXPECT_EQ(session_.link.devicePath(), kPath);
  }
}

}  // namespace
}  // namespace tzv
