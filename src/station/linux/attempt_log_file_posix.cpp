#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "station/attempt_log_file.h"
#include "station/file_tail.h"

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

// The file size limit (ulimit -f) when the file has reached it: the reason
// the system stops its writes. Empty when it has not.
std::string SizeLimitReached(int fd) {
  rlimit limit{};
  struct stat status {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  if (::fstat(fd, &status) != 0 || static_cast<rlim_t>(status.st_size) < limit.rlim_cur) return "";
  return ErrorText(EFBIG) + " (the file size limit, ulimit -f, is " +
         std::to_string(limit.rlim_cur) + " bytes)";
}

// Why a write stopped part way, found without writing again: a write of the
// rest could land after another writer's line, splitting that line too.
// Empty when neither the size limit nor a full disk explains it.
std::string WhyCutShort(int fd) {
  std::string reason = SizeLimitReached(fd);
  if (!reason.empty()) return reason;
  struct statvfs disk {};
  if (::fstatvfs(fd, &disk) == 0 && (::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) == 0)
    return ErrorText(ENOSPC);
  return "";
}

// An advisory lock of the whole file, taken by every station that appends
// to it and by one that looks at its end: a reader could otherwise see
// another's line half copied into the file (a line across a page boundary
// grows the file in two steps) and take it for one cut short. Not taken
// where the file system has no locks: appends stay whole without it.
class FileLock {
 public:
  FileLock(int fd, int operation) : fd_(fd) {
    int done;
    do {
      done = ::flock(fd_, operation);
    } while (done != 0 && errno == EINTR);
    locked_ = done == 0;
  }
  ~FileLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  const int fd_;
  bool locked_ = false;
};

class PosixAttemptLogFile final : public AttemptLogFile {
 public:
  PosixAttemptLogFile(std::string path, int fd, std::uint64_t tornTailBytes)
      : AttemptLogFile(std::move(path), tornTailBytes), fd_(fd) {}
  ~PosixAttemptLogFile() override { ::close(fd_); }

  bool AppendLine(std::string_view line, std::string& error) override {
    std::string ended;
    line = AfterCut(line, ended);
    // One write: O_APPEND puts the whole of it at the file's end at once, so
    // the lines of other writers never come between its bytes. A write split
    // in several would lose that.
    ssize_t written;
    {
      const FileLock lock(fd_, LOCK_EX);
      do {
        written = ::write(fd_, line.data(), line.size());
      } while (written < 0 && errno == EINTR);
    }
    if (written < 0) {
      const int reason = errno;
      const std::string limit = reason == EFBIG ? SizeLimitReached(fd_) : "";
      error = "it could not be written: " + (limit.empty() ? ErrorText(reason) : limit);
      return false;
    }
    if (static_cast<std::size_t>(written) != line.size()) {
      // A full disk, or the file size limit.
      if (written > 0) MarkCut();
      error = "only " + std::to_string(written) + " of its " + std::to_string(line.size()) +
              " bytes were written";
      const std::string why = WhyCutShort(fd_);
      if (!why.empty()) error += ": " + why;
      return false;
    }
    if (::fsync(fd_) != 0) {
      error = "it could not be synced to the disk: " + ErrorText(errno);
      return false;
    }
    // Removed while open, the file takes every line with it when it closes.
    // A file renamed keeps its link, and its lines.
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && status.st_nlink == 0) {
      error = "it was deleted: the records written to it are gone";
      return false;
    }
    return true;
  }

 private:
  const int fd_;
};

// Opened for reading too, so that its tail can be looked at, unless only
// writing is allowed.
int OpenForAppending(const std::string& path, bool& readable) {
  // O_NONBLOCK: a FIFO without a reader is refused at once (ENXIO) instead
  // of holding the station; O_NOCTTY: a terminal never becomes ours.
  constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
  readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
  return fd;
}

}  // namespace

std::unique_ptr<AttemptLogFile> AttemptLogFile::Open(const std::string& path, std::string& error) {
  bool readable = false;
  const int fd = OpenForAppending(path, readable);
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
  std::uint64_t torn = 0;
  if (readable) {
    // Its size taken under the lock: no station is in the middle of a line.
    const FileLock lock(fd, LOCK_SH);
    FileTail tail;
    std::string unread;
    if (ReadOpenFileTail(fd, kTailScanBytes, tail, unread))
      torn = BytesAfterLastLineEnd(tail.bytes);
  }
  return std::make_unique<PosixAttemptLogFile>(path, fd, torn);
}

}  // namespace tzv::station
