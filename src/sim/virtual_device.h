// The device's side of the conversation, in-process: a backend that answers
// like the device and makes faults on demand. Tests, `tzv-flash --simulate`,
// the demo window and the benchmarks use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "sim/device_responder.h"
#include "sim/virtual_device_options.h"
#include "update/update_owner.h"

namespace tzv {

class VirtualDevice : public HidBackend {
 public:
  // Hears what the device made of every report it answered, for whoever
  // follows the board from outside (a shift's virtual operator). Called with
  // the device's lock held: the listener must not call back into the device.
  using ReportListener = std::function<void(const DeviceResponse&)>;

  explicit VirtualDevice(VirtualDeviceOptions options = {}, ReportListener listener = nullptr);
  ~VirtualDevice() override;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;
  // The port of its identity and those of its other interfaces, plugged in
  // or not.
  std::optional<bool> HasPort(const std::string& port) const override;

  // The device leaves: open connections fail, and a removal notice goes out.
  void Unplug();
  // The device comes back, with an arrival notice.
  void Plug();
  bool plugged() const;

  // Queues any report (0 to 64 bytes) for the tool to read, as it stands.
  void Inject(std::vector<std::uint8_t> report);

  // Every report the device received, in order (kept with Everything only).
  std::vector<OutReport> Received() const;
  // The data chunks received since the last CmdLength: the image padded to
  // whole blocks (kept with Everything and Image).
  std::vector<std::uint8_t> ReceivedImage() const;
  // The same chunks' length and SHA-256, whatever is kept.
  ImageDigest ReceivedImageDigest() const;
  std::uint32_t dataChunks() const;

  // Without any lock, from anywhere: how many replies were queued for the
  // tool so far, and how many it has read (or lost as the device left). The
  // tool has heard reply k once RepliesConsumed() reaches k.
  std::uint64_t RepliesQueued() const;
  std::uint64_t RepliesConsumed() const;

  // Blocks until the tool has read and handled every queued reply (it waits
  // in a read again), or `timeout` passed.
  bool WaitForRepliesRead(std::chrono::milliseconds timeout) const;

  // Blocks until `count` reports were received or `timeout` passed.
  bool WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tzv
