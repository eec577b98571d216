/*
 * Gives the Linux hidraw connection one end of a socket pair and answers on the other, so an
 * update crosses real descriptors with no device attached. Open makes the pair and starts a thread
 * in Serve, which takes a report, puts it through the responder and sends back the replies. The
 * mutex guards the lists of threads and descriptors; the report count is atomic because the
 * threads add to it without that lock.
 */
#include "socket_device.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include "link/linux/hidraw_connection.h"
#include "protocol/update_protocol.h"
#include "sim/device_responder.h"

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
  // The deadline is absolute, so a sleep cut short by a signal is repeated without growing longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

// The device takes any image the bench writes.
VirtualDeviceOptions BenchDevice() {
  VirtualDeviceOptions options;
  options.capacity = std::numeric_limits<std::uint64_t>::max();
  return options;
}

}  // namespace

SocketDevice::SocketDevice(Answer answer) : answer_(answer), options_(BenchDevice()) {}

SocketDevice::~SocketDevice() {
  std::lock_guard lock(mutex_);
  // Each thread ends when the host side closes; the session is gone by now.
  for (std::thread& thread : threads_) thread.join();
  // Closed only after the joins, so no thread is left using a descriptor number the system may
  // hand out again.
  for (int fd : deviceEnds_) ::close(fd);
}

std::vector<HidDeviceInfo> SocketDevice::Enumerate() {
  return {{"/dev/hidraw-bench", kVendorId, kProductId, kVersionNumber, "", {}}};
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
  // One responder per connection: no state carries over from an earlier Open.
  DeviceResponder responder(options_);
  std::array<std::uint8_t, 64> received{};
  for (;;) {
    const ssize_t got = recv(fd, received.data(), received.size(), 0);
    if (got <= 0) return;  // the host closed its side
    reports_.fetch_add(1, std::memory_order_relaxed);
    OutReport report{};
    // SOCK_SEQPACKET keeps message bounds, so one recv is one report; a short one leaves the rest
    // zero.
    std::copy_n(received.begin(),
                std::min<std::size_t>(static_cast<std::size_t>(got), report.size()),
                report.begin());
    const DeviceResponse response = responder.Answer(report);
    if (answer_ == Answer::FrameClock) {
      const long long since = NowNanoseconds() - clockStart;
      // Rounds up to the next frame start: a report 2.3 ms after clockStart is taken at 3 ms and
      // answered at 4 ms.
      const long long taken = (since / kFrameNanoseconds + 1) * kFrameNanoseconds;
      SleepUntil(clockStart + taken + kFrameNanoseconds);
    }
    // An unnumbered device sends its 32 bytes without the report ID.
    for (const std::vector<std::uint8_t>& reply : response.replies) {
      if (send(fd, reply.data() + 1, reply.size() - 1, MSG_NOSIGNAL) < 0) return;
    }
  }
}

}  // namespace tzv::bench
