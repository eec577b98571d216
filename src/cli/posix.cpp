#include "cli/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/console_output.h"
#include "cli/output_files.h"

namespace tzv::cli {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor: this one.
    const int taken = ::open("/dev/null", O_RDONLY);
    if (taken >= 0 && taken != fd) ::close(taken);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Past the file size limit (ulimit -f) a write fails (EFBIG) instead of
  // ending the process without a word: a log or an output that cannot take
  // more is reported as such.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

DescriptorStream::Buffer::int_type DescriptorStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorStream::Buffer::xsputn(const char* text, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const ssize_t wrote = ::write(fd_, text + done, static_cast<std::size_t>(count - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += wrote;
  }
  return done;
}

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::size_t TerminalRows(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A dropped ssh session: the update is aborted cleanly, not cut off.
  sigaddset(&signals, SIGHUP);
  // Ctrl+\ too: a core dump in the middle of a write would leave the board
  // half-written with no line saying so.
  sigaddset(&signals, SIGQUIT);
  return signals;
}

void BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  const sigset_t signals = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &previousMask_);
  thread_ = std::thread([this] { Run(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_.store(true);
  // Wakes the thread's sigwait; the signal goes to that thread alone.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void InterruptWatch::Run() {
  const sigset_t signals = TerminationSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (stopping_.load()) return;
    onInterrupt_();
  }
}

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
  const int fd = ::open(WrittenName(place, path).c_str(), flags, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? "no program reads from it" : std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixRecordFile>(fd, place);
}

std::string SystemTextToUtf8(std::string_view text) {
  return std::string(text);
}

namespace {

FileIdentity FromStat(const struct stat& info) {
  FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
  struct stat null {};
  identity.nullDevice =
      S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev;
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FromStat(info);
}

std::optional<FileIdentity> IdentityOfStandardStream(int stream) {
  struct stat info {};
  if (::fstat(stream, &info) != 0) return std::nullopt;
  return FromStat(info);
}

}  // namespace tzv::cli
