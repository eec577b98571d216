// The fd side of a hidraw connection on a socket pair: report framing in both
// kinds of device, a report read before a hang-up, writes that wait for room,
// and the connection contract (hid_connection_contract.h).
#include "link/linux/hidraw_connection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <thread>
#include <vector>

#include "hid_connection_contract.h"
#include "socket_pair.h"

namespace tzv {
namespace {

using testing::HidConnectionContract;
using testing::MakeSocketPair;
using testing::Receive;
using testing::Send;

std::vector<std::uint8_t> Counting(std::size_t length, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

class HidrawConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A socket whose peer is gone raises SIGPIPE on write; a hidraw node
    // never does. Only the socket stand-in needs this.
    std::signal(SIGPIPE, SIG_IGN);
  }

  void Connect(bool numberedReports) {
    testing::SocketPair pair = MakeSocketPair();
    device_ = std::move(pair.device);
    OpenResult opened = HidrawConnection::Adopt(std::move(pair.host), numberedReports);
    ASSERT_NE(opened.connection, nullptr) << opened.error;
    connection_ = std::move(opened.connection);
  }

  ReadResult ReadInto(InReport& report) { return connection_->Read(report); }

  // Writes until the device, which reads nothing, has no room left; returns
  // how many reports it took.
  int FillTheDevice() {
    // Well before this many reports a write must stop being taken.
    constexpr int kMostReports = 100'000;
    const OutReport out{};
    for (int taken = 0; taken < kMostReports; ++taken) {
      const WriteStatus status = connection_->Write(out, std::chrono::milliseconds(1));
      if (status != WriteStatus::Done) {
        EXPECT_EQ(status, WriteStatus::TimedOut);
        return taken;
      }
    }
    ADD_FAILURE() << "every write was taken";
    return kMostReports;
  }

  UniqueFd device_;
  std::unique_ptr<HidConnection> connection_;
};

struct FramingCase {
  const char* name;
  bool numbered;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> expected;  // the framed report; empty when nothing is delivered
};

TEST_F(HidrawConnectionTest, ReadsAreFramedAsWholeInReports) {
  const std::vector<std::uint8_t> data32 = Counting(32, 0x35);
  // The same 32 bytes behind a report ID of 0.
  std::vector<std::uint8_t> framed33 = Counting(33, 0x34);
  framed33[0] = 0;
  const std::vector<std::uint8_t> numbered33 = Counting(33, 0x02);

  const std::vector<FramingCase> cases = {
      {"unnumbered full report gains a leading 0", false, data32, framed33},
      {"unnumbered short read stays short", false, {0x35, 0x01, 0x02}, {0x00, 0x35, 0x01, 0x02}},
      {"unnumbered read too long for an InReport", false, Counting(33, 1), {}},
      {"unnumbered full report after a too-long one", false, data32, framed33},
      {"numbered full report passes as it is", true, numbered33, numbered33},
      {"numbered short read stays short", true, {0x01, 0x35}, {0x01, 0x35}},
      {"numbered read too long for an InReport", true, Counting(34, 1), {}},
  };
  bool connectedNumbered = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FramingCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // One connection per kind of device, so that one read's leftovers would
    // show in the next.
    if (i == 0 || c.numbered != connectedNumbered) {
      Connect(c.numbered);
      connectedNumbered = c.numbered;
    }
    Send(device_, c.sent);
    InReport report;
    report.fill(0xEE);
    const ReadResult read = ReadInto(report);
    ASSERT_EQ(read.status, ReadStatus::Report);
    ASSERT_EQ(read.bytes, c.expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(report.begin(), report.begin() + read.bytes), c.expected);
  }
}

TEST_F(HidrawConnectionTest, ReportSentBeforeHangUpIsReadThenTheDeviceIsLost) {
  Connect(false);
  Send(device_, Counting(32, 0x30));
  device_.Reset();
  InReport report;
  const ReadResult first = ReadInto(report);
  EXPECT_EQ(first.status, ReadStatus::Report);
  EXPECT_EQ(first.bytes, kInReportSize);
  EXPECT_EQ(ReadInto(report).status, ReadStatus::Lost);
  EXPECT_EQ(ReadInto(report).status, ReadStatus::Lost);
}

TEST_F(HidrawConnectionTest, WriteTimesOutWhileTheDeviceTakesNothingAndRecoversAfter) {
  Connect(false);
  const int taken = FillTheDevice();
  ASSERT_GT(taken, 0);
  for (int i = 0; i < taken; ++i) ASSERT_EQ(Receive(device_).size(), kOutReportSize);
  const OutReport out{};
  EXPECT_EQ(connection_->Write(out, std::chrono::minutes(10)), WriteStatus::Done);
}

TEST_F(HidrawConnectionTest, InterruptEndsAWriteThatWaitsForRoom) {
  Connect(false);
  FillTheDevice();
  const OutReport out{};
  WriteStatus result = WriteStatus::Done;
  std::thread writer([&] { result = connection_->Write(out, std::chrono::minutes(10)); });
  connection_->Interrupt();
  writer.join();
  EXPECT_EQ(result, WriteStatus::Failed);
}

// An unnumbered device on a socket pair.
class HidrawRig : public testing::ConnectionRig {
 public:
  HidrawRig() {
    std::signal(SIGPIPE, SIG_IGN);  // as in HidrawConnectionTest
    testing::SocketPair pair = MakeSocketPair();
    device_ = std::move(pair.device);
    OpenResult opened = HidrawConnection::Adopt(std::move(pair.host), false);
    EXPECT_NE(opened.connection, nullptr) << opened.error;
    connection_ = std::move(opened.connection);
  }

  HidConnection& connection() override { return *connection_; }
  OutReport Request() const override {
    OutReport out;
    const std::vector<std::uint8_t> bytes = Counting(kOutReportSize, 0);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  // The 32 bytes the device sends, behind the report ID of 0 it lacks.
  std::vector<std::uint8_t> Reply() const override {
    std::vector<std::uint8_t> framed = Counting(kInReportSize, 0x2F);
    framed[0] = 0;
    return framed;
  }
  std::vector<std::uint8_t> DeviceTakes() override {
    std::vector<std::uint8_t> taken = Receive(device_);
    SendUnasked(Reply());
    return taken;
  }
  void Remove() override { device_.Reset(); }
  void SendUnasked(const std::vector<std::uint8_t>& report) override {
    Send(device_, std::span(report).subspan(1));
  }
  bool NothingReceived() override {
    std::uint8_t byte = 0;
    errno = 0;
    return recv(device_.get(), &byte, 1, MSG_DONTWAIT) == -1 && errno == EAGAIN;
  }

 private:
  UniqueFd device_;
  std::unique_ptr<HidConnection> connection_;
};

INSTANTIATE_TEST_SUITE_P(Hidraw, HidConnectionContract,
                         ::testing::Values(testing::ConnectionKind{
                             "Hidraw",
                             [](testing::DeviceScript) { return std::make_unique<HidrawRig>(); }}),
                         testing::KindName);

}  // namespace
}  // namespace tzv
