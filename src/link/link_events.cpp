#include "link/link_events.h"

#include <algorithm>

namespace tzv {

struct ObservedBackend::Hub {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::vector<LinkListener> listeners;
  std::vector<HidDeviceInfo> listed;  // under mutex

  // The time is taken under the lock, so events reach every listener in the
  // order of their times.
  void Tell(LinkEvent event) {
    std::lock_guard lock(mutex);
    event.sinceStart = std::chrono::steady_clock::now() - start;
    for (const LinkListener& listener : listeners) listener(event);
  }

  void Tell(LinkEvent::Kind kind, const std::string& path) {
    LinkEvent event;
    event.kind = kind;
    event.path = path;
    Tell(std::move(event));
  }
};

namespace {

bool SameIdentity(const HidDeviceInfo& a, const HidDeviceInfo& b) {
  return a.path == b.path && a.vendorId == b.vendorId && a.productId == b.productId &&
         a.versionNumber == b.versionNumber && a.serialNumber == b.serialNumber;
}

class ObservedConnection : public HidConnection {
 public:
  ObservedConnection(std::unique_ptr<HidConnection> inner,
                     std::shared_ptr<ObservedBackend::Hub> hub, std::string path)
      : inner_(std::move(inner)), hub_(std::move(hub)), path_(std::move(path)) {}

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
    const ReadResult result = inner_->Read(buffer);
    if (result.status == ReadStatus::Report) {
      LinkEvent event;
      event.kind = LinkEvent::Kind::In;
      event.path = path_;
      event.bytes.assign(buffer.begin(), buffer.begin() + result.bytes);
      hub_->Tell(std::move(event));
    } else if (result.status == ReadStatus::Lost) {
      hub_->Tell(LinkEvent::Kind::ReadLost, path_);
    }
    return result;
  }

  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override {
    LinkEvent event;
    event.kind = LinkEvent::Kind::Out;
    event.path = path_;
    event.bytes.assign(report.begin(), report.end());
    hub_->Tell(std::move(event));
    const WriteStatus status = inner_->Write(report, timeout);
    if (status == WriteStatus::Failed) hub_->Tell(LinkEvent::Kind::WriteFailed, path_);
    if (status == WriteStatus::TimedOut) hub_->Tell(LinkEvent::Kind::WriteTimedOut, path_);
    return status;
  }

  void Interrupt() override { inner_->Interrupt(); }

 private:
  std::unique_ptr<HidConnection> inner_;
  std::shared_ptr<ObservedBackend::Hub> hub_;
  const std::string path_;
};

}  // namespace

ObservedBackend::ObservedBackend(std::unique_ptr<HidBackend> inner)
    : inner_(std::move(inner)), hub_(std::make_shared<Hub>()) {}

ObservedBackend::~ObservedBackend() = default;

void ObservedBackend::AddListener(LinkListener listener) {
  std::lock_guard lock(hub_->mutex);
  hub_->listeners.push_back(std::move(listener));
}

std::chrono::steady_clock::duration ObservedBackend::SinceStart() const {
  return std::chrono::steady_clock::now() - hub_->start;
}

std::vector<HidDeviceInfo> ObservedBackend::Enumerate() {
  std::vector<HidDeviceInfo> devices = inner_->Enumerate();
  std::vector<HidDeviceInfo> fresh;
  {
    std::lock_guard lock(hub_->mutex);
    for (const HidDeviceInfo& device : devices) {
      const bool known =
          std::any_of(hub_->listed.begin(), hub_->listed.end(),
                      [&](const HidDeviceInfo& seen) { return SameIdentity(seen, device); });
      if (known) continue;
      hub_->listed.push_back(device);
      fresh.push_back(device);
    }
  }
  for (HidDeviceInfo& device : fresh) {
    LinkEvent event;
    event.kind = LinkEvent::Kind::Device;
    event.path = device.path;
    event.identity = std::move(device);
    hub_->Tell(std::move(event));
  }
  return devices;
}

OpenResult ObservedBackend::Open(const std::string& path) {
  OpenResult opened = inner_->Open(path);
  if (!opened.connection) {
    LinkEvent event;
    event.kind = LinkEvent::Kind::OpenFailed;
    event.path = path;
    event.error = opened.error;
    event.busy = opened.busy;
    hub_->Tell(std::move(event));
    return opened;
  }
  hub_->Tell(LinkEvent::Kind::Open, path);
  opened.connection =
      std::make_unique<ObservedConnection>(std::move(opened.connection), hub_, path);
  return opened;
}

std::unique_ptr<DeviceMonitor> ObservedBackend::StartMonitor(NoticeSink sink) {
  return inner_->StartMonitor([hub = hub_, sink = std::move(sink)](DeviceNotice notice) {
    if (notice.deviceType == kDevTypeDeviceInterface) {
      if (notice.eventType == kDeviceRemoveComplete)
        hub->Tell(LinkEvent::Kind::Removed, notice.name);
      if (notice.eventType == kDeviceArrival) hub->Tell(LinkEvent::Kind::Arrived, notice.name);
    }
    sink(std::move(notice));
  });
}

}  // namespace tzv
