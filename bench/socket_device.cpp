#include "socket_device.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "link/linux/hidraw_connection.h"
#include "protocol/update_protocol.h"

namespace tzv::bench {
namespace {

constexpr long kFrameNanoseconds = 1'000'000;

long long NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void SleepUntil(long long nanoseconds) {
  const timespec until{static_cast<time_t>(nanoseconds / 1'000'000'000LL),
                       static_cast<long>(nanoseconds % 1'000'000'000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

std::uint8_t ReplyTo(std::uint8_t command) {
  switch (command) {
    case CmdVersion:
      return ReplyVersion;
    case CmdStart:
      return ReplySelect;
    case CmdSelectLoader:
    case CmdSelectApp:
      return ReplyLength;
    default:
      return ReplyData;
  }
}

}  // namespace

SocketDevice::~SocketDevice() {
  std::lock_guard lock(mutex_);
  // Each thread ends when the host side closes; the session is gone by now.
  for (std::thread& thread : threads_) thread.join();
  for (int fd : deviceEnds_) ::close(fd);
}

std::vector<HidDeviceInfo> SocketDevice::Enumerate() {
  return {{"/dev/hidraw-bench", kVendorId, kProductId, kVersionNumber, ""}};
}

OpenResult SocketDevice::Open(const std::string&) {
  int fds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    return {nullptr, "no socket pair"};
  }
  std::lock_guard lock(mutex_);
  deviceEnds_.push_back(fds[1]);
  threads_.emplace_back([this, fd = fds[1]] { Serve(fd); });
  return HidrawConnection::Adopt(UniqueFd(fds[0]), false);
}

void SocketDevice::Serve(int fd) {
  // The frame clock wants wake-ups on time, not batched.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const long long clockStart = NowNanoseconds();
  std::array<std::uint8_t, 64> report{};
  std::array<std::uint8_t, kInReportSize - 1> reply{};  // an unnumbered device's 32 bytes
  for (;;) {
    const ssize_t got = recv(fd, report.data(), report.size(), 0);
    if (got <= 0) return;  // the host closed its side
    reports_.fetch_add(1, std::memory_order_relaxed);
    if (answer_ == Answer::FrameClock) {
      const long long since = NowNanoseconds() - clockStart;
      const long long taken = (since / kFrameNanoseconds + 1) * kFrameNanoseconds;
      SleepUntil(clockStart + taken + kFrameNanoseconds);
    }
    reply[0] = ReplyTo(report[kCodeOffset]);
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace tzv::bench
