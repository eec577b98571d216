#include "link/linux/linux_hid_backend.h"

#include "link/linux/hidraw_identity.h"
#include "link/linux/hidraw_open.h"
#include "link/linux/sysfs_usb_port.h"
#include "link/linux/udev_device_monitor.h"
#include "link/linux/udev_hidraw_scan.h"

namespace tzv {
namespace {

class LinuxHidBackend final : public HidBackend {
 public:
  std::vector<HidDeviceInfo> Enumerate() override {
    const std::optional<std::vector<HidrawInterfaceFacts>> interfaces = ScanHidrawInterfaces();
    if (!interfaces) return {};
    return IdentifyInterfaces(*interfaces);
  }

  OpenResult Open(const std::string& path) override { return OpenHidraw(path); }

  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return StartUdevDeviceMonitor(std::move(sink));
  }

  std::optional<bool> HasPort(const std::string& port) const override {
    return SysfsHasUsbPort("/sys", port);
  }
};

}  // namespace

std::unique_ptr<HidBackend> MakeLinuxHidBackend() {
  return std::make_unique<LinuxHidBackend>();
}

}  // namespace tzv
