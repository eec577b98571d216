// The wire of the simulated devices, in-process: a port for each device
// path, with its queue of reports for the tool (each due at its time), its
// presence and plug count, its connections (a read that blocks until a report
// is due, the device leaves or the connection is interrupted), and the
// notices of arrival and removal. What a device does with a report written
// to it is its own: the virtual device answers through its responder, the
// replay device with what the recording holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"

namespace tzv {

// What a device made of one report written to it.
struct WriteAnswer {
  WriteStatus status = WriteStatus::Done;
  // The write is never taken: it ends when its time is up (TimedOut), or
  // with Failed when the connection is interrupted or the device leaves.
  bool stall = false;
  // The device leaves now; its removal notice follows.
  bool leave = false;
};

// The device behind the ports. Called with the transport's lock held.
class InProcessDevice {
 public:
  // One whole output report written to `port` (report ID first).
  virtual WriteAnswer Take(std::size_t port, const OutReport& report) = 0;
  // A read on `port` finds no report queued: true ends it as Lost, because
  // nothing more will come.
  virtual bool ReadEnds(std::size_t) { return false; }

 protected:
  ~InProcessDevice() = default;
};

class InProcessTransport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit InProcessTransport(InProcessDevice& device) : device_(device) {}
  InProcessTransport(const InProcessTransport&) = delete;
  InProcessTransport& operator=(const InProcessTransport&) = delete;

  // The lock of every port and of the device's own state; `changed` is
  // signalled whenever a port changes.
  std::mutex mutex;
  std::condition_variable changed;

  // The functions below are called with `mutex` held.

  // A port for the device at `path`; its index is its number of addition.
  std::size_t AddPort(std::string path, bool present);
  const std::string& Path(std::size_t port) const { return ports_[port].path; }
  bool Present(std::size_t port) const { return ports_[port].present; }
  // Connections open on `port`.
  int Connections(std::size_t port) const { return ports_[port].connections; }
  bool HasReports(std::size_t port) const { return !ports_[port].reports.empty(); }
  // True when every queued report was read and a read waits again.
  bool RepliesRead(std::size_t port) const {
    return ports_[port].reports.empty() && ports_[port].idleReaders > 0;
  }

  // Queues a report (any length, cut to an InReport when read) for the tool
  // to read once it is due.
  void Queue(std::size_t port, std::vector<std::uint8_t> report, Clock::time_point due);
  void DropReports(std::size_t port) {
    Consumed(ports_[port].reports.size());
    ports_[port].reports.clear();
  }

  // The device leaves: its connections end as Lost and stay dead, its queue
  // empties. True when it was present: its removal notice is then due, once
  // the lock is released.
  bool Leave(std::size_t port);
  // The device comes back. True when it was absent: its arrival notice is
  // then due, once the lock is released.
  bool Arrive(std::size_t port);

  // A connection to `port`, which is present. Keeps `transport` alive.
  static std::unique_ptr<HidConnection> Connect(std::shared_ptr<InProcessTransport> transport,
                                                std::size_t port);

  // Without the lock held, at any time: how many reports were ever queued
  // for the tool, and how many of them it has read or were dropped (the
  // device left, the queue was emptied). The tool has heard report k once
  // consumed() reaches k.
  std::uint64_t queued() const { return queued_.load(); }
  std::uint64_t consumed() const { return consumed_.load(); }

  // Without the lock held:

  // Sends a notice about `port` to the monitor, when there is one.
  void Notify(std::uint32_t eventType, std::size_t port);
  // Delivers notices to `sink` until the monitor is destroyed.
  static std::unique_ptr<DeviceMonitor> StartMonitor(std::shared_ptr<InProcessTransport> transport,
                                                     NoticeSink sink);

 private:
  class Connection;
  class Monitor;

  struct Report {
    std::vector<std::uint8_t> bytes;
    Clock::time_point due;
  };

  struct Port {
    std::string path;
    bool present = true;
    std::uint64_t generation = 0;  // connections opened before a removal stay dead
    std::deque<Report> reports;
    int connections = 0;
    int idleReaders = 0;  // reads waiting on an empty queue
  };

  void Consumed(std::size_t reports) { consumed_ += reports; }

  InProcessDevice& device_;
  std::vector<Port> ports_;  // under mutex
  // Changed under mutex, read without it.
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> consumed_{0};

  // Held while a notice is delivered, so that once the monitor is gone no
  // notice is in flight. Apart from `mutex`: the sink calls into the link.
  std::mutex sinkMutex_;
  NoticeSink sink_;  // under sinkMutex_
};

}  // namespace tzv
