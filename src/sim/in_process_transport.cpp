#include "sim/in_process_transport.h"

#include <algorithm>
#include <utility>

namespace tzv {

class InProcessTransport::Connection : public HidConnection {
 public:
  // Made with the lock held.
  Connection(std::shared_ptr<InProcessTransport> transport, std::size_t port)
      : transport_(std::move(transport)),
        port_(port),
        generation_(transport_->ports_[port].generation) {
    ++transport_->ports_[port_].connections;
  }
  ~Connection() override {
    std::lock_guard lock(transport_->mutex);
    --transport_->ports_[port_].connections;
    transport_->changed.notify_all();
  }

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
    InProcessTransport& t = *transport_;
    std::unique_lock lock(t.mutex);
    Port& port = t.ports_[port_];
    for (;;) {
      if (interrupted_) return {ReadStatus::Interrupted, 0};
      if (Gone()) return {ReadStatus::Lost, 0};
      if (!port.reports.empty()) {
        const Clock::time_point due = port.reports.front().due;
        if (due <= Clock::now()) break;
        // A report held back by the simulated latency.
        t.changed.wait_until(lock, due);
        continue;
      }
      if (t.device_.ReadEnds(port_)) return {ReadStatus::Lost, 0};
      // Waiting on an empty queue: every report read before was handled.
      ++port.idleReaders;
      t.changed.notify_all();
      t.changed.wait(lock);
      --port.idleReaders;
    }
    const std::vector<std::uint8_t> report = std::move(port.reports.front().bytes);
    port.reports.pop_front();
    t.Consumed(1);
    t.changed.notify_all();
    const std::size_t n = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return {ReadStatus::Report, n};
  }

  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override {
    InProcessTransport& t = *transport_;
    std::unique_lock lock(t.mutex);
    if (interrupted_ || Gone()) return WriteStatus::Failed;
    OutReport copy;
    std::copy(report.begin(), report.end(), copy.begin());
    const WriteAnswer answer = t.device_.Take(port_, copy);
    if (answer.stall) {
      const bool ended =
          t.changed.wait_for(lock, timeout, [this] { return interrupted_ || Gone(); });
      return ended ? WriteStatus::Failed : WriteStatus::TimedOut;
    }
    t.changed.notify_all();
    if (answer.leave && t.Leave(port_)) {
      lock.unlock();
      t.Notify(kDeviceRemoveComplete, port_);
    }
    return answer.status;
  }

  void Interrupt() override {
    std::lock_guard lock(transport_->mutex);
    interrupted_ = true;
    transport_->changed.notify_all();
  }

 private:
  bool Gone() const {
    const Port& port = transport_->ports_[port_];
    return !port.present || port.generation != generation_;
  }

  const std::shared_ptr<InProcessTransport> transport_;
  const std::size_t port_;
  const std::uint64_t generation_;
  bool interrupted_ = false;  // under transport_->mutex
};

class InProcessTransport::Monitor : public DeviceMonitor {
 public:
  explicit Monitor(std::shared_ptr<InProcessTransport> transport)
      : transport_(std::move(transport)) {}
  ~Monitor() override {
    std::lock_guard lock(transport_->sinkMutex_);
    transport_->sink_ = nullptr;
  }

 private:
  const std::shared_ptr<InProcessTransport> transport_;
};

std::size_t InProcessTransport::AddPort(std::string path, bool present) {
  ports_.push_back(Port{});
  ports_.back().path = std::move(path);
  ports_.back().present = present;
  return ports_.size() - 1;
}

void InProcessTransport::Queue(std::size_t port, std::vector<std::uint8_t> report,
                               Clock::time_point due) {
  ports_[port].reports.push_back({std::move(report), due});
  ++queued_;
  changed.notify_all();
}

bool InProcessTransport::Leave(std::size_t port) {
  Port& p = ports_[port];
  if (!p.present) return false;
  p.present = false;
  ++p.generation;
  Consumed(p.reports.size());
  p.reports.clear();
  changed.notify_all();
  return true;
}

bool InProcessTransport::Arrive(std::size_t port) {
  Port& p = ports_[port];
  if (p.present) return false;
  p.present = true;
  changed.notify_all();
  return true;
}

std::unique_ptr<HidConnection> InProcessTransport::Connect(
    std::shared_ptr<InProcessTransport> transport, std::size_t port) {
  return std::make_unique<Connection>(std::move(transport), port);
}

void InProcessTransport::Notify(std::uint32_t eventType, std::size_t port) {
  std::lock_guard lock(sinkMutex_);
  if (sink_) sink_(DeviceNotice{eventType, kDevTypeDeviceInterface, ports_[port].path});
}

std::unique_ptr<DeviceMonitor> InProcessTransport::StartMonitor(
    std::shared_ptr<InProcessTransport> transport, NoticeSink sink) {
  std::lock_guard lock(transport->sinkMutex_);
  transport->sink_ = std::move(sink);
  return std::make_unique<Monitor>(std::move(transport));
}

}  // namespace tzv
