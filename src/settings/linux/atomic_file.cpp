#include "settings/linux/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/scoped_fd.h"
#include "files/whole_file.h"

namespace tzv {

using files::ScopedFd;

FileContents ReadWholeFile(const std::filesystem::path& file) {
  FileContents result;
  // Without blocking: opening a FIFO for reading would wait for a writer. A
  // symbolic link is followed, so a settings file kept elsewhere still serves.
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    result.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    return result;
  }
  // Only a regular file is a settings file; anything else is never read or replaced.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;

  // Read to the end rather than trusting the size: the file may be changing.
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    if (result.bytes.size() > kMaxFileSize) {
      result.bytes.clear();
      return result;
    }
  }
  result.status = ReadStatus::Read;
  return result;
}

std::filesystem::path TemporaryFileFor(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return temporary;
}

bool ReplaceFileAtomically(const std::filesystem::path& file, const std::string& contents) {
  return files::ReplaceWholeFile(file, TemporaryFileFor(file), contents, /*keepPermissions=*/true);
}

FileLock::FileLock(const std::filesystem::path& lockFile) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  // flock needs no write access, so a lock file we may only read still serves.
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tzv
