// The device's side of the conversation, without any transport: what the
// device answers to one report, and what it does besides (takes a chunk,
// leaves, falls silent). The in-process virtual device and the USB gadget
// program both answer through it, so they behave alike, faults included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/update_protocol.h"
#include "sim/virtual_device_options.h"

namespace tzv {

struct DeviceResponse {
  // Reports to send, in order, framed as InReports (report ID first); the
  // noise reports are among them and may be shorter.
  std::vector<std::vector<std::uint8_t>> replies;
  // A CmdLength was taken: the image starts again from nothing.
  bool imageRestarted = false;
  // A CmdData was taken: its 32 payload bytes are the image's next chunk.
  bool chunkTaken = false;
  // The device leaves now (unplugged), without answering.
  bool leave = false;
  // The device refused (ReplyReject): the tool ends its update.
  bool rejected = false;
  // The data chunk that completes the announced length was acknowledged:
  // the image is whole on the device.
  bool lastChunkAnswered = false;
};

class DeviceResponder {
 public:
  explicit DeviceResponder(const VirtualDeviceOptions& options) : options_(options) {}

  // The device's side of one output report (report ID first).
  DeviceResponse Answer(const OutReport& report);

  // A fresh conversation, as after the device is plugged in again: it talks
  // again after going silent. The chunk count runs on.
  void Restart();

  // Data chunks taken since the last CmdLength.
  std::uint32_t dataChunks() const { return chunks_; }
  bool silent() const { return silent_; }

 private:
  void Reply(DeviceResponse& response, std::uint8_t code) const;

  const VirtualDeviceOptions& options_;
  std::uint32_t chunks_ = 0;
  std::uint32_t length_ = 0;   // the bytes the last CmdLength announced
  bool versionAsked_ = false;  // a CmdVersion came since the last CmdStart
  bool silent_ = false;
};

}  // namespace tzv
