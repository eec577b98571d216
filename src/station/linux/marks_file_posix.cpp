#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "station/marks_file.h"

namespace tzv::station {
namespace {

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// The whole file, for as long as one taking lasts: other stations wait.
class WholeFileLock {
 public:
  explicit WholeFileLock(int fd) : fd_(fd) {
    int done;
    do {
      done = ::flock(fd_, LOCK_EX);
    } while (done != 0 && errno == EINTR);
    error_ = done == 0 ? 0 : errno;
  }
  ~WholeFileLock() {
    if (error_ == 0) ::flock(fd_, LOCK_UN);
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  int error() const { return error_; }

 private:
  const int fd_;
  int error_ = 0;
};

class PosixMarksFile final : public MarksFile {
 public:
  explicit PosixMarksFile(int fd) : fd_(fd) {}
  ~PosixMarksFile() override { ::close(fd_); }

  bool Append(const std::function<std::string(std::string_view)>& choose,
              std::string& error) override {
    const WholeFileLock lock(fd_);
    // Without the lock two stations could choose alike: no value is taken.
    if (lock.error() != 0) {
      error = "it could not be locked: " + ErrorText(lock.error());
      return false;
    }
    std::string appended;
    if (!ReadFrom(read_, appended, error)) return false;
    read_ += appended.size();
    const std::string line = choose(appended);
    if (line.empty()) return true;
    ssize_t written;
    do {
      written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      error = "it could not be written: " + ErrorText(errno);
      return false;
    }
    // What was written counts as read: a line cut short stays taken.
    read_ += static_cast<std::uint64_t>(written);
    if (static_cast<std::size_t>(written) != line.size()) {
      error = "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
              " bytes could be written";
      return false;
    }
    if (::fsync(fd_) != 0) {
      error = "it could not be synced to the disk: " + ErrorText(errno);
      return false;
    }
    return true;
  }

 private:
  bool ReadFrom(std::uint64_t offset, std::string& bytes, std::string& error) const {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = "it could not be read: " + ErrorText(errno);
        return false;
      }
      if (got == 0) return true;
      bytes.append(buffer, static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
  }

  const int fd_;
  std::uint64_t read_ = 0;  // how far the file has been read
};

}  // namespace

std::unique_ptr<MarksFile> MarksFile::Open(const std::string& path, std::string& error) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = ErrorText(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixMarksFile>(fd);
}

}  // namespace tzv::station
