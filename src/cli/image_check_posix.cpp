#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "cli/image_check.h"
#include "protocol/update_protocol.h"
#include "update/image_file.h"
#include "update/sha256.h"

namespace tzv::cli {

ImageFacts CheckImage(const std::string& path, const std::atomic<bool>* stop) {
  ImageFacts facts;
  // Not even opened unless it is a regular file: opening a FIFO waits for a
  // writer, and opening some device nodes acts on the device.
  struct stat before {};
  if (path.empty() || ::stat(path.c_str(), &before) != 0) {
    facts.reason = std::strerror(path.empty() ? ENOENT : errno);
    return facts;
  }
  if (!S_ISREG(before.st_mode)) {
    facts.reason = kNotRegularFileReason;
    return facts;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    facts.reason = std::strerror(errno);
    return facts;
  }
  // The path may have been swapped between the two looks.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    facts.reason = kNotRegularFileReason;
    ::close(fd);
    return facts;
  }
  if (!PaddedLength(static_cast<std::uint64_t>(opened.st_size))) {
    facts.bytes = static_cast<std::uint64_t>(opened.st_size);
    facts.tooLarge = true;
    facts.usable = true;
    ::close(fd);
    return facts;
  }
  Sha256 hash;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    if (stop && stop->load()) {
      facts.interrupted = true;
      ::close(fd);
      return facts;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      facts.reason = std::strerror(errno);
      ::close(fd);
      return facts;
    }
    if (got == 0) break;
    hash.Update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    facts.bytes += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  if (facts.bytes == 0) {
    // The bytes decide, not the size: a /proc file says 0 and has some.
    facts.reason = kEmptyFileReason;
    return facts;
  }
  facts.sha256 = hash.HexDigest();
  facts.usable = true;
  return facts;
}

}  // namespace tzv::cli
