// What the device link needs from the operating system's HID services. One
// implementation per platform (hidraw + libudev on Linux) and the virtual device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/update_protocol.h"

namespace tzv {

// One present HID interface, as enumeration reports it.
struct HidDeviceInfo {
  std::string path;  // what Open takes and what notices name
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
  std::string serialNumber;  // empty when the device has none
  // The USB port the device is plugged into, as the system names it ("1-3.2"
  // on Linux, "Port_#0002.Hub_#0003" on Windows); empty when unknown.
  std::string port;
};

// Device-change notices, with the event types and device type of
// WM_DEVICECHANGE so that every platform feeds HandleDeviceChange alike.
inline constexpr std::uint32_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uint32_t kDevNodesChanged = 0x0007;       // DBT_DEVNODES_CHANGED
inline constexpr std::uint32_t kDevTypeDeviceInterface = 5;     // DBT_DEVTYP_DEVICEINTERFACE
inline constexpr std::uint32_t kDevTypeVolume = 2;              // DBT_DEVTYP_VOLUME

struct DeviceNotice {
  std::uint32_t eventType = 0;
  std::uint32_t deviceType = kDevTypeDeviceInterface;
  std::string name;  // the interface path (device node) the notice is about
};

// Delivers a notice to the thread that owns the link. Backends call it from
// any thread; the owner marshals it (a queued call, a queue) and calls
// DeviceLink::HandleDeviceChange there.
using NoticeSink = std::function<void(DeviceNotice)>;

enum class ReadStatus {
  Report,       // `bytes` bytes were read into the buffer (any count, 0 to 33)
  Interrupted,  // Interrupt() was called: the connection is being closed
  Lost,         // the read failed: the device is gone or unusable
};

struct ReadResult {
  ReadStatus status = ReadStatus::Lost;
  std::size_t bytes = 0;
};

enum class WriteStatus {
  Done,      // the whole report was taken
  Failed,    // the write failed, or the connection was interrupted
  TimedOut,  // the write did not complete within the time given
};

// One open device: the read and the write side of it.
class HidConnection {
 public:
  virtual ~HidConnection() = default;

  // Blocks until one input report arrives, the read fails, or Interrupt() is
  // called. Delivers the report framed as an InReport (report ID first).
  // Called by one thread at a time.
  virtual ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) = 0;

  // Writes one whole output report (report ID first). Returns when it has been
  // taken, has failed, or `timeout` has passed. Called by one thread at a time.
  virtual WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                            std::chrono::milliseconds timeout) = 0;

  // Ends a blocked Read and a blocked Write at once, and every later one; safe
  // from any thread. Used when the link closes the connection.
  virtual void Interrupt() = 0;
};

// Stops delivering notices when destroyed.
class DeviceMonitor {
 public:
  virtual ~DeviceMonitor() = default;
};

struct OpenResult {
  std::unique_ptr<HidConnection> connection;  // null when the open failed
  std::string error;                          // the system's reason when it failed
  bool busy = false;                          // failed because another program holds the device
};

// The reason an open gives when another program holds the device.
inline constexpr const char* kDeviceBusyReason = "the device is in use by another program";

class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // Present HID interfaces in enumeration order; those whose identity cannot
  // be read are left out.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;

  // Opens an interface for reading and writing.
  virtual OpenResult Open(const std::string& path) = 0;

  // Starts delivering arrival and removal notices of HID interfaces to `sink`
  // until the monitor is destroyed. Null when notices cannot be had.
  virtual std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) = 0;

  // Whether this machine has the USB port `port` (a name as HidDeviceInfo::port
  // gives it), board or no board on it: no board comes on a port that no hub
  // has, so a --port naming it is most likely mistyped. Nothing when the
  // backend cannot tell. A text that is no port name is no port.
  virtual std::optional<bool> HasPort(const std::string& /*port*/) const { return std::nullopt; }
};

}  // namespace tzv
