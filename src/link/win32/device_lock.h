// One program at a time on a device: a named mutex per interface path, in
// the session's namespace, held for as long as the link has the device open.
// The device's handles stay shared (its driver and other HID readers rely on
// that); the lock only keeps two flashers from interleaving their reports.
#pragma once

#include <windows.h>

#include <string>

namespace tzv {

class DeviceLock {
 public:
  enum class Outcome { Taken, Busy, Failed };

  DeviceLock() = default;
  ~DeviceLock();
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Busy when any program (this one included) holds the lock of `path`;
  // Failed with the system's error in `error` when the lock cannot be made.
  static Outcome Take(const std::string& path, DeviceLock& lock, DWORD& error);

  bool held() const { return mutex_ != nullptr; }

 private:
  HANDLE mutex_ = nullptr;
};

// The mutex's name for an interface path: "Local\" and the path in lower
// case (Windows paths ignore case) with every backslash, which a name cannot
// hold, replaced. A path too long for a name keeps its tail after a hash of
// the whole.
std::string DeviceLockName(const std::string& path);

}  // namespace tzv
