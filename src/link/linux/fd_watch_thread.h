// A thread that waits for a file descriptor to become readable and handles
// what arrived, until it is stopped. It blocks in poll(2) on that descriptor
// and an eventfd that stopping writes; it never wakes on a timer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/linux/unique_fd.h"

namespace tzv {

class FdWatchThread {
 public:
  // Calls `onReadable` on the new thread each time `fd` has something to
  // read, or an error to collect; the call must consume it. `fd` is not
  // owned and must stay open until the watcher is destroyed. The thread ends
  // by itself when `fd` hangs up. Null (and `error` set) when no eventfd or
  // no thread can be had.
  static std::unique_ptr<FdWatchThread> Start(int fd, std::function<void()> onReadable,
                                              std::string* error = nullptr);

  // Stops the thread and joins it; `onReadable` is not called afterwards.
  ~FdWatchThread();
  FdWatchThread(const FdWatchThread&) = delete;
  FdWatchThread& operator=(const FdWatchThread&) = delete;

 private:
  FdWatchThread(int fd, UniqueFd stop, std::function<void()> onReadable);
  void Run();

  const int fd_;
  const UniqueFd stop_;
  const std::function<void()> onReadable_;
  std::thread thread_;
};

}  // namespace tzv
