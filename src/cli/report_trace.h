// -v: every report to and from the device, in hex with a time stamp, for a
// support engineer. A backend that wraps another and tells `trace` of each.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "link/hid_backend.h"

namespace tzv::cli {

// One finished line, without line end; called from the reader and the worker.
using TraceSink = std::function<void(const std::string& line)>;

// "   0.012345 virtual:tzv-1 > 00 31 00 ..." (">" to the device, "<" from it).
std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report);

class TracingBackend : public HidBackend {
 public:
  TracingBackend(std::unique_ptr<HidBackend> inner, TraceSink trace);

  std::vector<HidDeviceInfo> Enumerate() override { return inner_->Enumerate(); }
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return inner_->StartMonitor(std::move(sink));
  }

  HidBackend& inner() { return *inner_; }

 private:
  std::unique_ptr<HidBackend> inner_;
  std::shared_ptr<const TraceSink> trace_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tzv::cli
