#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "station/attempt_log_file.h"

namespace tzv::station {
namespace {

// The system's words for an error, without the C library's buffer that the
// threads that record at once would share.
std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// What a path that is no regular file is, for the refusal.
const char* NotRegularReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISDIR(mode)) return "it is a folder, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

class PosixAttemptLogFile final : public AttemptLogFile {
 public:
  PosixAttemptLogFile(std::string path, int fd) : AttemptLogFile(std::move(path)), fd_(fd) {}
  ~PosixAttemptLogFile() override { ::close(fd_); }

  bool AppendLine(std::string_view line, std::string& error) override {
    std::string ended;
    line = AfterCut(line, ended);
    // One write: O_APPEND puts the whole of it at the file's end at once, so
    // the lines of other writers never come between its bytes. A write split
    // in several would lose that.
    ssize_t written;
    do {
      written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      error = "it could not be written: " + ErrorText(errno);
      return false;
    }
    if (static_cast<std::size_t>(written) != line.size()) {
      // A full disk, or the file size limit.
      if (written > 0) MarkCut();
      error = "only " + std::to_string(written) + " of its " + std::to_string(line.size()) +
              " bytes were written";
      return false;
    }
    if (::fsync(fd_) != 0) {
      error = "it could not be synced to the disk: " + ErrorText(errno);
      return false;
    }
    return true;
  }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<AttemptLogFile> AttemptLogFile::Open(const std::string& path, std::string& error) {
  // O_NONBLOCK: a FIFO without a reader is refused at once (ENXIO) instead
  // of holding the station; O_NOCTTY: a terminal never becomes ours.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    // A FIFO without a reader (ENXIO) or a folder (EISDIR) is named as such.
    const int reason = errno;
    struct stat status {};
    const bool named = ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    error = named ? NotRegularReason(status.st_mode) : ErrorText(reason);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = ErrorText(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = NotRegularReason(status.st_mode);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixAttemptLogFile>(path, fd);
}

}  // namespace tzv::station
