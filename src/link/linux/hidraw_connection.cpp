#include "link/linux/hidraw_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "link/linux/report_framing.h"

namespace tzv {
namespace {

constexpr short kGone = POLLERR | POLLHUP | POLLNVAL;

int PollMilliseconds(std::chrono::milliseconds left) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

OpenResult HidrawConnection::Adopt(UniqueFd device, bool numberedReports) {
  UniqueFd wake(eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return {nullptr, std::strerror(errno)};
  return {std::unique_ptr<HidrawConnection>(
              new HidrawConnection(std::move(device), std::move(wake), numberedReports)),
          {}};
}

HidrawConnection::HidrawConnection(UniqueFd device, UniqueFd wake, bool numberedReports)
    : device_(std::move(device)), wake_(std::move(wake)), numberedReports_(numberedReports) {}

ReadResult HidrawConnection::Read(std::span<std::uint8_t, kInReportSize> buffer) {
  // One byte more than the longest acceptable report, so that a longer one
  // shows as too long instead of being cut to a plausible size.
  std::array<std::uint8_t, kInReportSize + 1> raw;
  for (;;) {
    std::array<pollfd, 2> fds{{{device_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::Lost, 0};
    }
    if (fds[1].revents != 0) return {ReadStatus::Interrupted, 0};
    if (fds[0].revents & POLLIN) {
      const ssize_t got = ::read(device_.get(), raw.data(), raw.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // ENODEV, EIO, or end of file when the other side hung up.
      if (got <= 0) return {ReadStatus::Lost, 0};
      const std::size_t framed =
          FrameInputReport(std::span<const std::uint8_t>(raw.data(), static_cast<std::size_t>(got)),
                           numberedReports_, buffer);
      return {ReadStatus::Report, framed};
    }
    if (fds[0].revents & kGone) return {ReadStatus::Lost, 0};
  }
}

WriteStatus HidrawConnection::Write(std::span<const std::uint8_t, kOutReportSize> report,
                                    std::chrono::milliseconds timeout) {
  // hidraw takes the report ID as the first byte; 0 means an unnumbered
  // report, which the kernel sends without it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::array<pollfd, 2> fds{{{device_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}}};
    const int ready = poll(fds.data(), fds.size(), PollMilliseconds(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WriteStatus::Failed;
    }
    if (ready == 0) return WriteStatus::TimedOut;
    if (fds[1].revents != 0) return WriteStatus::Failed;
    if (fds[0].revents & kGone) return WriteStatus::Failed;
    if (!(fds[0].revents & POLLOUT)) continue;
    const ssize_t written = ::write(device_.get(), report.data(), report.size());
    if (written < 0 && errno == EINTR) continue;
    return written == static_cast<ssize_t>(report.size()) ? WriteStatus::Done : WriteStatus::Failed;
  }
}

void HidrawConnection::Interrupt() {
  const std::uint64_t one = 1;
  // Can only fail if the counter would overflow, which a count of calls never reaches.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace tzv
