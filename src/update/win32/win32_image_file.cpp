// Images on Windows. The path is ANSI text (the window's edit box, the file
// dialog, a command line's argv) and is opened exactly as fopen("rb") opens
// it: through the C runtime's ANSI calls, which hand the bytes to
// CreateFileA in the ANSI code page. std::filesystem would widen the bytes
// one by one and miss every name with a character beyond ASCII.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "update/image_file.h"

namespace tzv {
namespace {

// The C runtime's text for `error`, as fopen's caller would see it.
std::string SystemReason(int error) {
  return std::strerror(error);
}

bool IsRegularFile(const struct _stati64& status) {
  return (status.st_mode & _S_IFMT) == _S_IFREG;
}

class Win32ImageFile : public ImageFile {
 public:
  explicit Win32ImageFile(int fd) : fd_(fd) {}
  ~Win32ImageFile() override { _close(fd_); }
  Win32ImageFile(const Win32ImageFile&) = delete;
  Win32ImageFile& operator=(const Win32ImageFile&) = delete;

  std::optional<std::uint64_t> Size() override {
    struct _stati64 status {};
    if (_fstati64(fd_, &status) != 0 || status.st_size < 0) {
      failure_ = SystemReason(errno);
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      const std::size_t room = buffer.size() - total;
      const auto asked = static_cast<unsigned>(room < INT_MAX ? room : INT_MAX);
      const int got = _read(fd_, buffer.data() + total, asked);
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
    if (_lseeki64(fd_, 0, SEEK_SET) == 0) return true;
    failure_ = SystemReason(errno);
    return false;
  }

 private:
  const int fd_;
};

}  // namespace

ImageOpenResult OpenImageFile(const std::string& path) {
  if (path.empty()) return {nullptr, SystemReason(ENOENT)};
  // Looked at first, so that a device name (COM1, CON) is never opened.
  struct _stati64 status {};
  if (_stati64(path.c_str(), &status) != 0) return {nullptr, SystemReason(errno)};
  if (!IsRegularFile(status)) return {nullptr, kNotRegularFileReason};
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return {nullptr, SystemReason(errno)};
  auto file = std::make_unique<Win32ImageFile>(fd);
  // What was opened is what counts: the path may have been replaced since.
  if (_fstati64(fd, &status) != 0) return {nullptr, SystemReason(errno)};
  if (!IsRegularFile(status)) return {nullptr, kNotRegularFileReason};
  return {std::move(file), {}};
}

}  // namespace tzv
