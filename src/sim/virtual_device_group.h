// Several virtual devices behind one backend, as several boards on one
// machine: paths virtual:tzv-1, virtual:tzv-2, ..., serials SIM0001,
// SIM0002, ... and ports sim-1, sim-2, ... Faults can be put on one of them alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/virtual_device.h"

namespace tzv {

class VirtualDeviceGroup : public HidBackend {
 public:
  // `count` devices. `faultyIndex` (from 1) gets `options` whole; the others
  // only its version text. With `faultyIndex` 0 every device gets `options`.
  VirtualDeviceGroup(std::uint32_t count, const VirtualDeviceOptions& options,
                     std::uint32_t faultyIndex);
  ~VirtualDeviceGroup() override;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  // Every device's notices go to every monitor started here.
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;
  // sim-1 ... sim-N, plugged in or not.
  std::optional<bool> HasPort(const std::string& port) const override;

  std::size_t size() const { return devices_.size(); }
  VirtualDevice& device(std::size_t index) { return *devices_[index]; }

  struct Sinks;

 private:
  std::vector<std::unique_ptr<VirtualDevice>> devices_;
  std::shared_ptr<Sinks> sinks_;
  std::vector<std::unique_ptr<DeviceMonitor>> deviceMonitors_;
};

// "SIM0001" for index 1.
std::string SimSerial(std::uint32_t index);

}  // namespace tzv
