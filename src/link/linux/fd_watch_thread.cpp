#include "link/linux/fd_watch_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace tzv {

std::unique_ptr<FdWatchThread> FdWatchThread::Start(int fd, std::function<void()> onReadable,
                                                    std::string* error) {
  UniqueFd stop(eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<FdWatchThread> watcher(
      new FdWatchThread(fd, std::move(stop), std::move(onReadable)));
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->Run(); });
  } catch (const std::system_error& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  return watcher;
}

FdWatchThread::FdWatchThread(int fd, UniqueFd stop, std::function<void()> onReadable)
    : fd_(fd), stop_(std::move(stop)), onReadable_(std::move(onReadable)) {}

FdWatchThread::~FdWatchThread() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
}

void FdWatchThread::Run() {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const short events = fds[0].revents;
    // An error (a netlink socket that overflowed) is collected by the next
    // receive, so it goes to the handler too.
    if (events & (POLLIN | POLLERR)) {
      onReadable_();
    } else if (events & (POLLHUP | POLLNVAL)) {
      return;
    }
  }
}

}  // namespace tzv
