// -v: every report to and from the device, in hex with a time stamp, for a
// support engineer. A backend that wraps another and tells `trace` of each.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "link/hid_backend.h"

namespace tzv::cli {

// One finished line, without line end; called from the reader and the
// worker, one at a time. Must not wait (tzv-flash queues it).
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

  // The time stamps of every connection's lines, from one start.
  struct Stamper {
    explicit Stamper(TraceSink s) : sink(std::move(s)) {}
    void Line(const std::string& path, char direction, std::span<const std::uint8_t> report);

    const TraceSink sink;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;
  };

 private:
  std::unique_ptr<HidBackend> inner_;
  std::shared_ptr<Stamper> trace_;
};

}  // namespace tzv::cli
