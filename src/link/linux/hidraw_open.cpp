#include "link/linux/hidraw_open.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "link/linux/hidraw_connection.h"
#include "link/linux/report_descriptor.h"
#include "link/linux/unique_fd.h"

namespace tzv {

OpenResult OpenHidraw(const std::string& path) {
  UniqueFd device(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!device.valid()) return {nullptr, std::strerror(errno)};
  // One program at a time: two would interleave their reports on the device.
  // The lock goes with the descriptor, so it ends when the connection closes.
  if (::flock(device.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {nullptr, kDeviceBusyReason, true};
    return {nullptr, std::strerror(errno)};
  }

  // Without the descriptor the framing of the replies would be a guess, and a
  // wrong guess drops every reply; better to refuse the node with a reason.
  int size = 0;
  if (ioctl(device.get(), HIDIOCGRDESCSIZE, &size) < 0) return {nullptr, std::strerror(errno)};
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
  if (ioctl(device.get(), HIDIOCGRDESC, &descriptor) < 0) return {nullptr, std::strerror(errno)};
  const bool numbered =
      DescriptorUsesReportIds(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
  return HidrawConnection::Adopt(std::move(device), numbered);
}

}  // namespace tzv
