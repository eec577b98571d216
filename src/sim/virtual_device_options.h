// What the device is and how it misbehaves: the identity it enumerates with
// and the faults it makes on demand. Shared by the in-process virtual device
// and the USB gadget program, which answer alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"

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
  HidDeviceInfo identity{kVirtualDevicePath, kVendorId,      kProductId,
                         kVersionNumber,     "TZV-SIM-0001", "sim-0"};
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

}  // namespace tzv
