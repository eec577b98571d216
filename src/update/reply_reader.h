// The one thread that reads the device's replies and hands each to the
// running update. It sleeps while the link is closed and keeps exactly one
// read outstanding while it is open; it never wakes on a timer.
#pragma once

#include <thread>

#include "link/device_link.h"
#include "protocol/update_protocol.h"

namespace tzv {

class UpdateEngine;

class ReplyReader {
 public:
  ReplyReader(DeviceLink& link, UpdateEngine& engine);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  void StartReplyReader();

  // Shuts the link down, which ends the reader's wait or read, and joins it.
  void Stop();

 private:
  void Run();

  DeviceLink& link_;
  UpdateEngine& engine_;
  std::thread thread_;
  InReport inReport_{};  // the reader's thread only
};

}  // namespace tzv
