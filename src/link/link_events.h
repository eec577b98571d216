// Everything that passes through the link, as one stream of events taken at
// one place: a backend that wraps another. The -v trace and the recording of
// a run (--record) both read this stream, so they cannot disagree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace tzv {

struct LinkEvent {
  enum class Kind {
    Listed,         // enumeration showed `identity` (first time, or changed)
    Opened,         // `path` was opened
    OpenFailed,     // `path` could not be opened: `error`, `busy`
    Sent,           // `bytes` go to the device (taken before the write)
    WriteFailed,    // the write of the report before failed
    WriteTimedOut,  // the write of the report before did not complete in time
    Received,       // `bytes` came from the device
    ReadLost,       // a read failed: the device is gone or unusable
    Removed,        // a removal notice
    Arrived,        // an arrival notice
  };
  Kind kind = Kind::Sent;
  std::chrono::steady_clock::duration sinceStart{};
  std::string path;
  std::vector<std::uint8_t> bytes;
  HidDeviceInfo identity;
  std::string error;
  bool busy = false;
};

// Called with every event, in the order they happened, one at a time (the
// calls never overlap): from the reader, the worker or the owner's thread.
using LinkListener = std::function<void(const LinkEvent&)>;

class ObservedBackend : public HidBackend {
 public:
  explicit ObservedBackend(std::unique_ptr<HidBackend> inner);
  ~ObservedBackend() override;

  // Listeners are added before the backend is used.
  void AddListener(LinkListener listener);

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;

  HidBackend& inner() { return *inner_; }
  std::chrono::steady_clock::duration SinceStart() const;

  struct Hub;

 private:
  std::unique_ptr<HidBackend> inner_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace tzv
