#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "station/file_tail.h"

namespace tzv::station {

bool ReadOpenFileTail(OpenFile fd, std::uint64_t most, FileTail& tail, std::string& error) {
  tail = {};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = std::generic_category().message(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "it is not a regular file";
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t count = std::min(size, most);
  tail.start = size - count;
  tail.bytes.resize(static_cast<std::size_t>(count));
  std::size_t done = 0;
  while (done < tail.bytes.size()) {
    const ssize_t got = ::pread(fd, tail.bytes.data() + done, tail.bytes.size() - done,
                                static_cast<off_t>(tail.start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::generic_category().message(errno);
      return false;
    }
    // Cut shorter meanwhile: what is left of it.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  tail.bytes.resize(done);
  return true;
}

bool ReadFileTail(const std::string& path, std::uint64_t most, FileTail& tail, std::string& error) {
  tail = {};
  // O_NONBLOCK: a FIFO put in the file's place never holds the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = std::generic_category().message(errno);
    return false;
  }
  const bool read = ReadOpenFileTail(fd, most, tail, error);
  ::close(fd);
  return read;
}

}  // namespace tzv::station
