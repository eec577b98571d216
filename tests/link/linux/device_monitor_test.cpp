// Following hidraw interfaces: which udev events become notices, the watching
// thread, and the real udev monitor starting and stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "link/linux/fd_watch_thread.h"
#include "link/linux/linux_hid_backend.h"
#include "link/linux/udev_device_monitor.h"

namespace tzv {
namespace {

TEST(UdevNotice, AddAndRemoveBecomeArrivalAndRemovalOfTheNode) {
  struct Case {
    const char* action;
    const char* devnode;
    std::optional<std::uint32_t> eventType;
  };
  const Case cases[] = {
      {"add", "/dev/hidraw3", kDeviceArrival},  {"remove", "/dev/hidraw3", kDeviceRemoveComplete},
      {"change", "/dev/hidraw3", std::nullopt}, {"bind", "/dev/hidraw3", std::nullopt},
      {"unbind", "/dev/hidraw3", std::nullopt}, {"add", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<DeviceNotice> notice = NoticeForUdevEvent(c.action, c.devnode);
    ASSERT_EQ(notice.has_value(), c.eventType.has_value()) << c.action;
    if (!notice) continue;
    EXPECT_EQ(notice->eventType, *c.eventType) << c.action;
    EXPECT_EQ(notice->deviceType, kDevTypeDeviceInterface) << c.action;
    EXPECT_EQ(notice->name, c.devnode) << c.action;
  }
}

class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_ = UniqueFd(fds[0]);
    write_ = UniqueFd(fds[1]);
  }
  int readEnd() const { return read_.get(); }
  void Put(char c) { ASSERT_EQ(::write(write_.get(), &c, 1), 1); }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

// Takes one byte per call, so each byte is one call.
class ByteRecorder {
 public:
  void Take(int fd) {
    char c = 0;
    if (::read(fd, &c, 1) != 1) return;
    std::lock_guard lock(mutex_);
    seen_ += c;
    changed_.notify_all();
  }
  std::string WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::string Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string seen_;
};

TEST(FdWatchThread, HandlesEachArrivalOnItsThreadUntilDestroyed) {
  Pipe pipe;
  ByteRecorder recorder;
  std::string error;
  auto watcher = FdWatchThread::Start(
      pipe.readEnd(), [&] { recorder.Take(pipe.readEnd()); }, &error);
  ASSERT_NE(watcher, nullptr) << error;
  pipe.Put('a');
  EXPECT_EQ(recorder.WaitFor(1), "a");
  pipe.Put('b');
  pipe.Put('c');
  EXPECT_EQ(recorder.WaitFor(3), "abc");
  watcher.reset();
  // Joined: nothing is handled after destruction.
  pipe.Put('d');
  EXPECT_EQ(recorder.Seen(), "abc");
}

TEST(FdWatchThread, StopsWhileNothingArrives) {
  Pipe pipe;
  ByteRecorder recorder;
  auto watcher = FdWatchThread::Start(pipe.readEnd(), [&] { recorder.Take(pipe.readEnd()); });
  ASSERT_NE(watcher, nullptr);
  watcher.reset();
  EXPECT_EQ(recorder.Seen(), "");
}

TEST(UdevDeviceMonitor, StartsOnThisMachineAndStopsWhenDestroyed) {
  const std::unique_ptr<HidBackend> backend = MakeLinuxHidBackend();
  std::mutex mutex;
  std::vector<DeviceNotice> notices;
  std::unique_ptr<DeviceMonitor> monitor = backend->StartMonitor([&](DeviceNotice notice) {
    std::lock_guard lock(mutex);
    notices.push_back(std::move(notice));
  });
  ASSERT_NE(monitor, nullptr);
  monitor.reset();
  std::lock_guard lock(mutex);
  for (const DeviceNotice& notice : notices) EXPECT_EQ(notice.name.rfind("/dev/", 0), 0u);
}

}  // namespace
}  // namespace tzv
