// Images on POSIX systems: opened with O_NONBLOCK so that a FIFO or a device
// node cannot hold the worker in open(2), then checked on the open descriptor
// so that the file cannot be swapped between the check and the reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "update/image_file.h"

namespace tzv {
namespace {

// The system's reason for `error`, safe from any thread.
std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

class PosixImageFile : public ImageFile {
 public:
  explicit PosixImageFile(int fd) : fd_(fd) {}
  ~PosixImageFile() override { ::close(fd_); }
  PosixImageFile(const PosixImageFile&) = delete;
  PosixImageFile& operator=(const PosixImageFile&) = delete;

  std::optional<std::uint64_t> Size() override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || status.st_size < 0) {
      failure_ = SystemReason(errno);
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      const ssize_t got = ::read(fd_, buffer.data() + total, buffer.size() - total);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure_ = SystemReason(errno);
        return std::nullopt;
      }
      if (got == 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  }

  bool Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
    failure_ = SystemReason(errno);
    return false;
  }

 private:
  const int fd_;
};

}  // namespace

ImageOpenResult OpenImageFile(const std::string& path) {
  if (path.empty()) return {nullptr, SystemReason(ENOENT)};
  // Looked at first so that a device node is never opened at all: opening
  // some (a tape, a modem line) has effects of its own.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {nullptr, SystemReason(errno)};
  if (!S_ISREG(status.st_mode)) return {nullptr, kNotRegularFileReason};

  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, SystemReason(errno)};
  auto file = std::make_unique<PosixImageFile>(fd);
  // What was opened is what counts: the path may have been replaced since.
  if (::fstat(fd, &status) != 0) return {nullptr, SystemReason(errno)};
  if (!S_ISREG(status.st_mode)) return {nullptr, kNotRegularFileReason};
  // Reads of a regular file block only on the disk; the flag served the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {std::move(file), {}};
}

}  // namespace tzv
