// Named pipes that stand in for a HID device node: the device's side is the
// pipe server, the link's side opens the pipe's path like a device path. A
// path opened twice (read handle, then write handle) meets the two server
// instances in the order they were made.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzv {

class LoopbackPipe {
 public:
  // `instances` server ends on one fresh path.
  explicit LoopbackPipe(int instances = 2, DWORD bufferSize = 4096) {
    static std::atomic<int> counter{0};
    path_ = "\\\\.\\pipe\\tzv-loopback-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    for (int i = 0; i < instances; ++i) {
      servers_.push_back(CreateNamedPipeA(
          path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
          static_cast<DWORD>(instances), bufferSize, bufferSize, 0, nullptr));
    }
  }
  ~LoopbackPipe() {
    for (HANDLE server : servers_) CloseServer(server);
  }
  LoopbackPipe(const LoopbackPipe&) = delete;
  LoopbackPipe& operator=(const LoopbackPipe&) = delete;

  const std::string& path() const { return path_; }
  bool valid() const {
    for (HANDLE server : servers_) {
      if (server == INVALID_HANDLE_VALUE) return false;
    }
    return true;
  }

  // The client end, opened as the link opens a device (overlapped).
  HANDLE OpenClient(DWORD access) const {
    return CreateFileA(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // The device sends a report to the client end of instance `index`.
  bool Send(int index, const std::vector<std::uint8_t>& bytes) {
    DWORD written = 0;
    return WriteFile(servers_[index], bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
  }

  // The device reads what the client end of instance `index` wrote.
  std::optional<std::vector<std::uint8_t>> Receive(int index) {
    std::vector<std::uint8_t> bytes(256);
    DWORD read = 0;
    if (!ReadFile(servers_[index], bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                  nullptr)) {
      return std::nullopt;
    }
    bytes.resize(read);
    return bytes;
  }

  // How many bytes the client end of instance `index` wrote that the device
  // has not read; nothing when that cannot be known.
  std::optional<DWORD> Waiting(int index) const {
    DWORD available = 0;
    if (!PeekNamedPipe(servers_[index], nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;
    }
    return available;
  }

  // The device goes: every server end closes.
  void Unplug() {
    for (HANDLE& server : servers_) {
      CloseServer(server);
      server = INVALID_HANDLE_VALUE;
    }
  }

 private:
  static void CloseServer(HANDLE server) {
    if (server == INVALID_HANDLE_VALUE) return;
    DisconnectNamedPipe(server);
    CloseHandle(server);
  }

  std::string path_;
  std::vector<HANDLE> servers_;
};

}  // namespace tzv
