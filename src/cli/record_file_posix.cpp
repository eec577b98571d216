#include "cli/record_file_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/replaced_file.h"

namespace tzv::cli {
namespace {

class PosixRecordFile : public RecordFile {
 public:
  PosixRecordFile(int fd, Replacement place) : fd_(fd), place_(std::move(place)) {}
  ~PosixRecordFile() override {
    Close();
    if (!kept_) place_.Discard();
  }

  bool Keep() override {
    // On the disk before it takes the old one's name: a power cut leaves
    // the old recording or the whole new one.
    if (!place_.inPlace && ::fsync(fd_) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    Close();
    kept_ = place_.PutInPlace(error_);
    return kept_;
  }

  bool Write(std::string_view text) override {
    while (!text.empty()) {
      if (givenUp_.load()) return Fail("it could not be written in time");
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written > 0) {
        text.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        // A full pipe: look again soon, and at GiveUp.
        pollfd watch{fd_, POLLOUT, 0};
        ::poll(&watch, 1, 100);
        continue;
      }
      return Fail(written < 0 ? std::strerror(errno) : "nothing could be written");
    }
    return true;
  }

  void GiveUp() override { givenUp_.store(true); }
  std::string error() const override { return error_; }

 private:
  bool Fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  const Replacement place_;
  bool kept_ = false;
  std::atomic<bool> givenUp_{false};
  std::string error_;  // the writer's thread only, read after it ended
};

}  // namespace

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, std::string& error) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
  // waiting, and a full pipe never blocks the writer's thread. A regular
  // file is written as a new one beside its target (O_EXCL: never another's).
  const Replacement place = PlanReplacement(path);
  const int flags = place.inPlace ? O_WRONLY | O_NONBLOCK | O_CLOEXEC
                                  : O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC;
  const int fd = ::open(place.writeTo.c_str(), flags, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? "no program reads from it" : std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixRecordFile>(fd, place);
}

}  // namespace tzv::cli
