#include "link/win32/device_lock.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace tzv {

DeviceLock::~DeviceLock() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

DeviceLock::Outcome DeviceLock::Take(const std::string& path, DeviceLock& lock, DWORD& error) {
  // The mutex is never waited on: that it exists is the lock. It goes when
  // the last handle closes, so a program that ends, however it ends, frees
  // the device, and no thread owns it (an owning thread that ended would
  // leave it abandoned, which the next opener would take for free).
  SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, DeviceLockName(path).c_str());
  const DWORD created = GetLastError();
  if (mutex == nullptr) {
    // Made by a program whose rights this one lacks (an elevated one): held.
    if (created == ERROR_ACCESS_DENIED) return Outcome::Busy;
    error = created;
    return Outcome::Failed;
  }
  if (created == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Outcome::Busy;
  }
  lock = DeviceLock();
  lock.mutex_ = mutex;
  return Outcome::Taken;
}

std::string DeviceLockName(const std::string& path) {
  const std::string prefix = "Local\\tzv-device-";
  std::string name;
  name.reserve(path.size());
  for (const char c : path) {
    if (c == '\\') {
      name += '_';
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  // A kernel object's name is at most MAX_PATH characters.
  const std::size_t room = MAX_PATH - 1 - prefix.size();
  if (name.size() > room) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    name = std::string(hex) + "-" + name.substr(name.size() - (room - 17));
  }
  return prefix + name;
}

}  // namespace tzv
