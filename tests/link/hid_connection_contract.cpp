#include "hid_connection_contract.h"

#include <chrono>
#include <future>

namespace tzv::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(const InReport& buffer, const ReadResult& read) {
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.bytes)};
}

// A read on another thread; a read still blocked when the case ends (an
// assertion failed) is interrupted, so the case ends too.
class BlockedRead {
 public:
  explicit BlockedRead(HidConnection& connection)
      : connection_(connection),
        result_(std::async(std::launch::async, [this] { return connection_.Read(buffer_); })) {}
  ~BlockedRead() {
    if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
      connection_.Interrupt();
    }
  }
  BlockedRead(const BlockedRead&) = delete;
  BlockedRead& operator=(const BlockedRead&) = delete;

  std::future_status WaitFor(std::chrono::milliseconds time) const {
    return result_.wait_for(time);
  }
  ReadResult Get() { return result_.get(); }
  const InReport& buffer() const { return buffer_; }

 private:
  HidConnection& connection_;
  InReport buffer_{};
  std::future<ReadResult> result_;
};

TEST_P(HidConnectionContract, WritesReachTheDeviceWholeAndItsRepliesAreReadWhole) {
  ConnectionRig& rig = Rig(DeviceScript::Answer);
  const OutReport request = rig.Request();
  for (int exchange = 0; exchange < 2; ++exchange) {
    SCOPED_TRACE(exchange);
    ASSERT_EQ(rig.connection().Write(request, 10min), WriteStatus::Done);
    EXPECT_EQ(rig.DeviceTakes(), std::vector<std::uint8_t>(request.begin(), request.end()));
    InReport buffer;
    buffer.fill(0xEE);
    const ReadResult read = rig.connection().Read(buffer);
    ASSERT_EQ(read.status, ReadStatus::Report);
    EXPECT_EQ(read.bytes, kInReportSize);
    EXPECT_EQ(Bytes(buffer, read), rig.Reply());
  }
}

TEST_P(HidConnectionContract, ReadWaitsForTheReport) {
  ConnectionRig& rig = Rig(DeviceScript::Answer);
  BlockedRead read(rig.connection());
  EXPECT_EQ(read.WaitFor(100ms), std::future_status::timeout);
  ASSERT_EQ(rig.connection().Write(rig.Request(), 10min), WriteStatus::Done);
  rig.DeviceTakes();
  ASSERT_EQ(read.WaitFor(10s), std::future_status::ready);
  const ReadResult result = read.Get();
  EXPECT_EQ(result.status, ReadStatus::Report);
  EXPECT_EQ(Bytes(read.buffer(), result), rig.Reply());
}

TEST_P(HidConnectionContract, DeviceThatGoesEndsABlockedReadAsLostAndWritesFail) {
  ConnectionRig& rig = Rig(DeviceScript::LeaveAfterRequest);
  BlockedRead read(rig.connection());
  EXPECT_EQ(read.WaitFor(100ms), std::future_status::timeout);
  rig.Remove();
  ASSERT_EQ(read.WaitFor(10s), std::future_status::ready);
  EXPECT_EQ(read.Get().status, ReadStatus::Lost);
  EXPECT_EQ(rig.connection().Write(rig.Request(), 1s), WriteStatus::Failed);
}

TEST_P(HidConnectionContract, InterruptEndsABlockedReadAtOnceAndEveryLaterReadAndWrite) {
  ConnectionRig& rig = Rig(DeviceScript::Nothing);
  BlockedRead read(rig.connection());
  EXPECT_EQ(read.WaitFor(100ms), std::future_status::timeout);
  const auto start = std::chrono::steady_clock::now();
  rig.connection().Interrupt();
  ASSERT_EQ(read.WaitFor(10s), std::future_status::ready);
  EXPECT_EQ(read.Get().status, ReadStatus::Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  InReport buffer{};
  EXPECT_EQ(rig.connection().Read(buffer).status, ReadStatus::Interrupted);
  // A report that comes now is left to the next connection, and nothing is
  // written.
  rig.SendUnasked(rig.Reply());
  EXPECT_EQ(rig.connection().Read(buffer).status, ReadStatus::Interrupted);
  EXPECT_EQ(rig.connection().Write(rig.Request(), 10min), WriteStatus::Failed);
  EXPECT_TRUE(rig.NothingReceived());
}

}  // namespace
}  // namespace tzv::testing
