// Everything that passes through the link, as one stream of events taken at
// one place: a backend that wraps another. The -v trace and the recording of
// a run (--record) both read this stream, so they cannot disagree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"

namespace tzv {

// What happened. The link's stream and a recording of a run (src/recording)
// share this one list; a recording names each kind once, in its format.
enum class EventKind {
  Device,         // enumeration showed `identity` (first time, or changed)
  Open,           // `path` was opened
  OpenFailed,     // `path` could not be opened: `error`, `busy`
  Out,            // `bytes` go to the device (taken before the write)
  WriteFailed,    // the write of the report before failed
  WriteTimedOut,  // the write of the report before did not complete in time
  In,             // `bytes` came from the device
  ReadLost,       // a read failed: the device is gone or unusable
  Removed,        // a removal notice
  Arrived,        // an arrival notice
  // What the run itself says beside the link's stream, in a recording only:
  // the link never sends these.
  Log,      // a log text of the run
  Outcome,  // how the run ended for one device
  End,      // the run's exit status
};

struct LinkEvent {
  using Kind = EventKind;
  Kind kind = Kind::Out;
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
  std::optional<bool> HasPort(const std::string& port) const override {
    return inner_->HasPort(port);
  }

  HidBackend& inner() { return *inner_; }
  std::chrono::steady_clock::duration SinceStart() const;

  struct Hub;

 private:
  std::unique_ptr<HidBackend> inner_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace tzv
