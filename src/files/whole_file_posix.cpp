#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/scoped_fd.h"
#include "files/whole_file.h"

namespace tzv::files {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes a finished rename durable; the rename itself has already happened.
void SyncFolder(const std::filesystem::path& folder) {
  ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

bool ReplaceWholeFile(const std::filesystem::path& target, const std::filesystem::path& writeTo,
                      std::string_view contents, bool keepPermissions) {
  const FileReplacement place = WrittenBeside(target, writeTo);
  struct stat old {};
  const bool keepMode = keepPermissions && ::stat(target.c_str(), &old) == 0;

  // Whatever an earlier crash left under this name is of no value: the file
  // it was meant to replace is still whole.
  ::unlink(writeTo.c_str());
  ScopedFd fd(::open(writeTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return false;

  bool written = (!keepMode || ::fchmod(fd.get(), old.st_mode & 07777) == 0) &&
                 WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
  written = fd.Close() && written;
  if (!written) {
    place.Discard();
    return false;
  }
  std::string error;
  if (!place.PutInPlace(error)) return false;
  SyncFolder(target.parent_path());
  return true;
}

}  // namespace tzv::files
