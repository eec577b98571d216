#include "link/linux/udev_device_monitor.h"

#include <string>
#include <utility>

#include "link/linux/fd_watch_thread.h"
#include "link/linux/udev_ptr.h"

namespace tzv {
namespace {

class UdevDeviceMonitor final : public DeviceMonitor {
 public:
  UdevDeviceMonitor(UdevPtr context, UdevMonitorPtr monitor, NoticeSink sink)
      : context_(std::move(context)), monitor_(std::move(monitor)), sink_(std::move(sink)) {}

  bool Start() {
    watcher_ = FdWatchThread::Start(udev_monitor_get_fd(monitor_.get()), [this] { Receive(); });
    return watcher_ != nullptr;
  }

  // The watcher goes first: its thread is the only user of the monitor.
  ~UdevDeviceMonitor() override { watcher_.reset(); }

 private:
  // The monitor's socket does not block; take every event that is waiting.
  void Receive() {
    while (UdevDevicePtr device{udev_monitor_receive_device(monitor_.get())}) {
      const char* action = udev_device_get_action(device.get());
      const char* devnode = udev_device_get_devnode(device.get());
      if (action == nullptr || devnode == nullptr) continue;
      if (std::optional<DeviceNotice> notice = NoticeForUdevEvent(action, devnode)) {
        sink_(std::move(*notice));
      }
    }
  }

  const UdevPtr context_;
  const UdevMonitorPtr monitor_;
  const NoticeSink sink_;
  std::unique_ptr<FdWatchThread> watcher_;
};

}  // namespace

std::optional<DeviceNotice> NoticeForUdevEvent(std::string_view action, std::string_view devnode) {
  if (devnode.empty()) return std::nullopt;
  std::uint32_t eventType = 0;
  if (action == "add") {
    eventType = kDeviceArrival;
  } else if (action == "remove") {
    eventType = kDeviceRemoveComplete;
  } else {
    return std::nullopt;
  }
  return DeviceNotice{eventType, kDevTypeDeviceInterface, std::string(devnode)};
}

std::unique_ptr<DeviceMonitor> StartUdevDeviceMonitor(NoticeSink sink) {
  UdevPtr context(udev_new());
  if (!context) return nullptr;
  // "udev": events after udev has created the node and applied the rules, so
  // an arrival's node is ready to be opened.
  UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) return nullptr;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return nullptr;
  }
  auto watching =
      std::make_unique<UdevDeviceMonitor>(std::move(context), std::move(monitor), std::move(sink));
  if (!watching->Start()) return nullptr;
  return watching;
}

}  // namespace tzv
