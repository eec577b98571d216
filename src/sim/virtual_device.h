// The device's side of the conversation, in-process: a backend that answers
// like the device and makes faults on demand. Tests, `tzv-flash --simulate`,
// the demo window and the benchmarks use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"
#include "update/update_owner.h"

namespace tzv {

inline constexpr std::uint64_t kDefaultSimCapacity = 16ull * 1024 * 1024;
inline constexpr const char* kVirtualDevicePath = "virtual:tzv-0";

// What the virtual device keeps of what it receives: every report (for
// tests), the image alone (to save it), or only the image's running digest,
// so that many boards of a large image cost little memory.
enum class ReceivedKeeping { Everything, Image, Digest };

// Where the virtual device refuses with ReplyReject.
enum class RejectPoint { None, Select, Length, Data };

struct VirtualDeviceOptions {
  HidDeviceInfo identity{kVirtualDevicePath, kVendorId, kProductId, kVersionNumber, "TZV-SIM-0001"};
  // Interfaces listed ahead of the device itself (other makes, other versions).
  std::vector<HidDeviceInfo> otherInterfaces;
  std::string versionText = "TZV BL 1.02";
  // Overrides the version length byte; the text bytes stay as they are.
  std::optional<std::uint8_t> versionLengthByte;
  std::uint64_t capacity = kDefaultSimCapacity;
  RejectPoint rejectAt = RejectPoint::None;
  std::uint32_t rejectDataChunk = 1;  // with RejectPoint::Data, counting from 1
  // After the N-th data chunk the device answers no more: it unplugs, or it
  // stays plugged in and silent.
  std::optional<std::uint32_t> unplugAfterChunk;
  std::optional<std::uint32_t> silentAfterChunk;
  // Writes after the N-th report fail at once, or never complete.
  std::optional<std::uint32_t> failWritesAfter;
  std::optional<std::uint32_t> stallWritesAfter;
  // Answers the target selector with this reply code in place of ReplyLength.
  std::optional<std::uint8_t> selectorReply;
  // Malformed reports (wrong report ID, short, unknown code) ahead of every reply.
  bool noise = false;
  std::chrono::milliseconds replyDelay{0};
  ReceivedKeeping keep = ReceivedKeeping::Everything;
  // Open fails with this reason when not empty.
  std::string openError;
  // Open fails as it does while another program holds the device.
  bool heldElsewhere = false;
};

class VirtualDevice : public HidBackend {
 public:
  explicit VirtualDevice(VirtualDeviceOptions options = {});
  ~VirtualDevice() override;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;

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
