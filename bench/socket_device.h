// A device at the far end of a socket pair that stands in for its hidraw
// node: the host side is the real Linux connection (HidrawConnection), the
// device side a thread that answers each report through the device's
// responder, at once or on the 1 ms frame clock of a full-speed USB device.
// It keeps nothing of what it receives, so that memory figures are the
// tool's own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/hid_backend.h"
#include "sim/virtual_device_options.h"

namespace tzv::bench {

enum class Answer {
  AtOnce,
  // An OUT report is taken at the next frame start and its IN reply goes out
  // at the frame start after that: two frames per report at best.
  FrameClock,
};

class SocketDevice : public HidBackend {
 public:
  explicit SocketDevice(Answer answer);
  ~SocketDevice() override;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

  std::uint64_t reports() const { return reports_.load(); }

 private:
  void Serve(int fd);

  const Answer answer_;
  const VirtualDeviceOptions options_;
  std::atomic<std::uint64_t> reports_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // one per connection, ends when the host closes
  std::vector<int> deviceEnds_;
};

}  // namespace tzv::bench
