#include "sim/virtual_device_group.h"

#include <algorithm>
#include <cstdio>

namespace tzv {

struct VirtualDeviceGroup::Sinks {
  std::mutex mutex;
  std::uint64_t nextId = 0;
  std::vector<std::pair<std::uint64_t, NoticeSink>> sinks;

  void Deliver(const DeviceNotice& notice) {
    std::lock_guard lock(mutex);
    for (const auto& entry : sinks) entry.second(notice);
  }
};

namespace {

class GroupMonitor : public DeviceMonitor {
 public:
  GroupMonitor(std::shared_ptr<VirtualDeviceGroup::Sinks> sinks, std::uint64_t id)
      : sinks_(std::move(sinks)), id_(id) {}
  ~GroupMonitor() override {
    std::lock_guard lock(sinks_->mutex);
    std::erase_if(sinks_->sinks, [this](const auto& entry) { return entry.first == id_; });
  }

 private:
  std::shared_ptr<VirtualDeviceGroup::Sinks> sinks_;
  const std::uint64_t id_;
};

}  // namespace

std::string SimSerial(std::uint32_t index) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "SIM%04u", index);
  return serial;
}

VirtualDeviceGroup::VirtualDeviceGroup(std::uint32_t count, const VirtualDeviceOptions& options,
                                       std::uint32_t faultyIndex)
    : sinks_(std::make_shared<Sinks>()) {
  for (std::uint32_t index = 1; index <= count; ++index) {
    VirtualDeviceOptions device;
    if (faultyIndex == 0 || faultyIndex == index) {
      device = options;
    } else {
      device.versionText = options.versionText;
      device.keep = options.keep;
    }
    device.identity.path = "virtual:tzv-" + std::to_string(index);
    device.identity.serialNumber = SimSerial(index);
    device.identity.port = "sim-" + std::to_string(index);
    devices_.push_back(std::make_unique<VirtualDevice>(std::move(device)));
  }
  for (const auto& device : devices_) {
    deviceMonitors_.push_back(
        device->StartMonitor([sinks = sinks_](DeviceNotice notice) { sinks->Deliver(notice); }));
  }
}

VirtualDeviceGroup::~VirtualDeviceGroup() {
  deviceMonitors_.clear();
}

std::vector<HidDeviceInfo> VirtualDeviceGroup::Enumerate() {
  std::vector<HidDeviceInfo> present;
  for (const auto& device : devices_) {
    for (HidDeviceInfo& info : device->Enumerate()) present.push_back(std::move(info));
  }
  return present;
}

OpenResult VirtualDeviceGroup::Open(const std::string& path) {
  for (const auto& device : devices_) {
    for (const HidDeviceInfo& info : device->Enumerate()) {
      if (info.path == path) return device->Open(path);
    }
  }
  return {nullptr, "No such device"};
}

std::optional<bool> VirtualDeviceGroup::HasPort(const std::string& port) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const auto& device) { return device->HasPort(port).value_or(false); });
}

std::unique_ptr<DeviceMonitor> VirtualDeviceGroup::StartMonitor(NoticeSink sink) {
  std::lock_guard lock(sinks_->mutex);
  const std::uint64_t id = sinks_->nextId++;
  sinks_->sinks.emplace_back(id, std::move(sink));
  return std::make_unique<GroupMonitor>(sinks_, id);
}

}  // namespace tzv
