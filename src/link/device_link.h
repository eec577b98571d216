// The one connection to the device: discovery, the send operations, and
// following the device when it leaves and comes back.
//
// Threads: the owner's thread (the window's, or the command line's main
// thread) runs StartLink, FindDevice and HandleDeviceChange; the reply reader
// makes every read; the update worker makes every write. State they share sits
// under `mutex_`; a connection is handed out as a shared_ptr so that closing it
// never pulls it from under a read or a write in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "protocol/update_protocol.h"

namespace tzv {

// How long a reply, or the completion of a write, is awaited.
inline constexpr std::chrono::milliseconds kReplyTimeout{10'000};

bool IsTargetDevice(const HidDeviceInfo& info);

// On one of `ports` (a --port list); any device when the list is empty. A
// device the system places on no port is on none of them.
bool OnOneOfPorts(const HidDeviceInfo& info, const std::vector<std::string>& ports);

// Interface paths are compared without regard to letter case, as the system
// may report one path in different cases.
bool SameDevicePath(const std::string& a, const std::string& b);

class DeviceLink {
 public:
  explicit DeviceLink(HidBackend& backend);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Starts following HID interfaces: `sink` receives arrival and removal
  // notices, and must hand them to HandleDeviceChange on the owner's thread.
  void StartLink(NoticeSink sink);

  // Opens the first matching interface in enumeration order. Returns 1 when it
  // is open, 0 otherwise. When a matching interface could not be opened,
  // `openFailure` (if given) receives a line naming the path and the reason.
  int FindDevice(std::string* openFailure = nullptr);

  // True when the last FindDevice found the device held by another program.
  bool heldElsewhere() const;

  // Only this interface may be used (the command line's --device). It must
  // still match vendor, product and version.
  void RestrictToPath(std::string path);

  // Only the board enumerated as `device` may be used: at its path, with its
  // vendor, product, version and serial, read again just before it is opened
  // and once it is held. Device nodes are reused, so a board swapped in
  // meanwhile is refused, never written as the one chosen.
  void RestrictToDevice(const HidDeviceInfo& device);

  // True when the last FindDevice refused the interface at the path because
  // it is no longer the board chosen.
  bool identityChanged() const;

  // Notices of arrival (kDeviceArrival) and removal (kDeviceRemoveComplete).
  // Returns 1 (TRUE), always.
  int HandleDeviceChange(std::uint32_t eventType, const DeviceNotice* data);

  // The three sends build the report in `outReport` (every byte the command
  // does not set keeps what the report before left) and write it whole.
  WriteStatus SendCommand(std::uint8_t code);
  WriteStatus SendLength(std::uint32_t value);
  WriteStatus SendChunk(std::span<const std::uint8_t, kChunkSize> chunk);

  bool connected() const;
  std::string devicePath() const;
  void SetWriteTimeout(std::chrono::milliseconds timeout);

  // Called (on whichever thread noticed it) when an open connection is lost,
  // before the connection is interrupted, so that a running update learns of
  // the removal ahead of its failed write or read.
  void SetLostListener(std::function<void()> listener);

  // The reader's side. Blocks until the link is open and returns the
  // connection; returns null once Shutdown was called.
  std::shared_ptr<HidConnection> WaitForConnection();
  // A read on `connection` failed: the link counts it as a removal.
  void ConnectionLost(const HidConnection* connection);
  // True while `connection` is the link's open connection.
  bool IsCurrent(const HidConnection* connection) const;

  // Closes the connection for good and releases every waiter: no thread stays
  // blocked in the link afterwards. Used when the program ends.
  void Shutdown();

 private:
  WriteStatus WriteReport();
  bool OpenLocked(const std::string& path, std::string* error);
  // The board at `path` in `devices` is still the one RestrictToDevice chose
  // (always true without such a choice); otherwise `line` says what is there.
  bool StillChosen(const std::vector<HidDeviceInfo>& devices, const std::string& path,
                   std::string* line) const;
  void CloseLocked(std::unique_lock<std::mutex>& lock);

  HidBackend& backend_;
  std::unique_ptr<DeviceMonitor> monitor_;

  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::string devicePath_;
  std::string requiredPath_;
  bool heldElsewhere_ = false;
  std::optional<HidDeviceInfo> requiredDevice_;
  bool identityChanged_ = false;
  std::shared_ptr<HidConnection> connection_;
  bool shutdown_ = false;
  std::function<void()> lostListener_;
  std::chrono::milliseconds writeTimeout_ = kReplyTimeout;

  // Written only by the one running update worker.
  OutReport outReport_{};
};

}  // namespace tzv
