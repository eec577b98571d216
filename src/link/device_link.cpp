#include "link/device_link.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "protocol/byte_text.h"

namespace tzv {
bool SameDevicePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool IsTargetDevice(const HidDeviceInfo& info) {
  return info.vendorId == kVendorId && info.productId == kProductId &&
         info.versionNumber == kVersionNumber;
}

bool OnOneOfPorts(const HidDeviceInfo& info, const std::vector<std::string>& ports) {
  return ports.empty() ||
         (!info.port.empty() && std::find(ports.begin(), ports.end(), info.port) != ports.end());
}

DeviceLink::DeviceLink(HidBackend& backend) : backend_(backend) {}

DeviceLink::~DeviceLink() {
  monitor_.reset();
  Shutdown();
}

void DeviceLink::StartLink(NoticeSink sink) {
  monitor_ = backend_.StartMonitor(std::move(sink));
}

void DeviceLink::RestrictToPath(std::string path) {
  std::lock_guard lock(mutex_);
  requiredPath_ = std::move(path);
}

void DeviceLink::RestrictToDevice(const HidDeviceInfo& device) {
  std::lock_guard lock(mutex_);
  requiredPath_ = device.path;
  requiredDevice_ = device;
}

bool DeviceLink::identityChanged() const {
  std::lock_guard lock(mutex_);
  return identityChanged_;
}

namespace {

std::string SerialText(const std::string& serial) {
  return serial.empty() ? std::string("none") : EscapeDeviceText(serial);
}

}  // namespace

bool DeviceLink::StillChosen(const std::vector<HidDeviceInfo>& devices, const std::string& path,
                             std::string* line) const {
  if (!requiredDevice_) return true;
  const HidDeviceInfo& chosen = *requiredDevice_;
  for (const HidDeviceInfo& device : devices) {
    if (!SameDevicePath(device.path, path)) continue;
    if (device.vendorId == chosen.vendorId && device.productId == chosen.productId &&
        device.versionNumber == chosen.versionNumber &&
        device.serialNumber == chosen.serialNumber) {
      return true;
    }
    if (line) {
      *line = "Error: " + path + " is another device now: " + Hex4(device.vendorId) + ':' +
              Hex4(device.productId) + " version " + Hex4(device.versionNumber) + " serial " +
              SerialText(device.serialNumber) + ", not serial " + SerialText(chosen.serialNumber) +
              "!!!\r\n";
    }
    return false;
  }
  if (line) *line = "Error: " + path + " is gone!!!\r\n";
  return false;
}

int DeviceLink::FindDevice(std::string* openFailure) {
  std::string required;
  {
    std::lock_guard lock(mutex_);
    if (connection_) return 1;
    required = requiredPath_;
  }
  // Enumeration may take a while; it runs without the lock.
  const std::vector<HidDeviceInfo> devices = backend_.Enumerate();
  std::unique_lock lock(mutex_);
  if (shutdown_) return 0;
  heldElsewhere_ = false;
  identityChanged_ = false;
  if (!devices.empty()) devicePath_.clear();
  for (const HidDeviceInfo& device : devices) {
    if (!required.empty() && !SameDevicePath(device.path, required)) continue;
    if (!IsTargetDevice(device) && !requiredDevice_) continue;
    devicePath_ = device.path;
    std::string line;
    if (!StillChosen(devices, devicePath_, &line) || !IsTargetDevice(device)) {
      identityChanged_ = requiredDevice_.has_value();
      if (openFailure && identityChanged_) *openFailure = line;
      return 0;
    }
    std::string error;
    if (!OpenLocked(devicePath_, &error)) {
      if (openFailure) {
        *openFailure = "Error: Can't open " + devicePath_ + ": " + error + "!!!\r\n";
      }
      return 0;
    }
    if (!requiredDevice_) return 1;
    // Read again now that the node is held: a board swapped in between the
    // enumeration and the open is caught before anything is written to it.
    const std::string path = devicePath_;
    lock.unlock();
    const std::vector<HidDeviceInfo> again = backend_.Enumerate();
    lock.lock();
    if (connection_ && StillChosen(again, path, &line)) return 1;
    identityChanged_ = true;
    if (openFailure) *openFailure = line;
    if (connection_) CloseLocked(lock);
    return 0;
  }
  return 0;
}

bool DeviceLink::OpenLocked(const std::string& path, std::string* error) {
  OpenResult opened = backend_.Open(path);
  if (!opened.connection) {
    heldElsewhere_ = opened.busy;
    if (error) *error = opened.error;
    return false;
  }
  connection_ = std::move(opened.connection);
  opened_.notify_all();
  return true;
}

void DeviceLink::CloseLocked(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<HidConnection> closing = std::move(connection_);
  std::function<void()> listener = lostListener_;
  lock.unlock();
  // The update hears of the loss before its read or write fails, so it can
  // name the cause.
  if (listener) listener();
  closing->Interrupt();
  lock.lock();
}

int DeviceLink::HandleDeviceChange(std::uint32_t eventType, const DeviceNotice* data) {
  if (data == nullptr || data->deviceType != kDevTypeDeviceInterface) return 1;
  if (eventType != kDeviceArrival && eventType != kDeviceRemoveComplete) return 1;
  std::unique_lock lock(mutex_);
  if (shutdown_ || devicePath_.empty() || !SameDevicePath(devicePath_, data->name)) return 1;
  if (eventType == kDeviceRemoveComplete) {
    if (connection_) CloseLocked(lock);
    return 1;
  }
  // An arrival while open would open a second pair of handles.
  if (connection_) return 1;
  const std::string path = devicePath_;
  lock.unlock();
  // Device nodes are reused: the interface now at this path must still be
  // our device before anything is written to it.
  const std::vector<HidDeviceInfo> devices = backend_.Enumerate();
  const bool stillOurs = std::any_of(devices.begin(), devices.end(), [&](const HidDeviceInfo& d) {
    return SameDevicePath(d.path, path) && IsTargetDevice(d);
  });
  lock.lock();
  if (!StillChosen(devices, path, nullptr)) return 1;
  if (stillOurs && !shutdown_ && !connection_ && SameDevicePath(devicePath_, path)) {
    OpenLocked(devicePath_, nullptr);
  }
  return 1;
}

WriteStatus DeviceLink::SendCommand(std::uint8_t code) {
  BuildCommand(outReport_, code);
  return WriteReport();
}

WriteStatus DeviceLink::SendLength(std::uint32_t value) {
  BuildLength(outReport_, value);
  return WriteReport();
}

WriteStatus DeviceLink::SendChunk(std::span<const std::uint8_t, kChunkSize> chunk) {
  BuildChunk(outReport_, chunk);
  return WriteReport();
}

WriteStatus DeviceLink::WriteReport() {
  std::shared_ptr<HidConnection> connection;
  std::chrono::milliseconds timeout;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
    timeout = writeTimeout_;
  }
  if (!connection) return WriteStatus::Failed;
  return connection->Write(outReport_, timeout);
}

bool DeviceLink::heldElsewhere() const {
  std::lock_guard lock(mutex_);
  return heldElsewhere_;
}

bool DeviceLink::connected() const {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

std::string DeviceLink::devicePath() const {
  std::lock_guard lock(mutex_);
  return devicePath_;
}

void DeviceLink::SetWriteTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  writeTimeout_ = timeout;
}

void DeviceLink::SetLostListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  lostListener_ = std::move(listener);
}

std::shared_ptr<HidConnection> DeviceLink::WaitForConnection() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return shutdown_ || connection_ != nullptr; });
  return shutdown_ ? nullptr : connection_;
}

void DeviceLink::ConnectionLost(const HidConnection* connection) {
  std::unique_lock lock(mutex_);
  if (connection_ && connection_.get() == connection) CloseLocked(lock);
}

bool DeviceLink::IsCurrent(const HidConnection* connection) const {
  std::lock_guard lock(mutex_);
  return connection_ && connection_.get() == connection;
}

void DeviceLink::Shutdown() {
  std::shared_ptr<HidConnection> closing;
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    closing = std::move(connection_);
    opened_.notify_all();
  }
  if (closing) closing->Interrupt();
}

}  // namespace tzv
