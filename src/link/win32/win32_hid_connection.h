// One open device on Windows: a handle for overlapped reads and one for
// overlapped writes, as the device link keeps them.
//
// Threads: one reader calls Read, one writer calls Write, any thread calls
// Interrupt. Each side cancels its own I/O (CancelIo works on the calling
// thread's requests, which is all Windows XP offers) and waits for it to
// finish before its buffer and event can go.
#pragma once

#include <windows.h>

#include <string>

#include "link/hid_backend.h"
#include "link/win32/device_lock.h"

namespace tzv {

class Win32HidConnection : public HidConnection {
 public:
  // Takes both handles (opened with FILE_FLAG_OVERLAPPED) and closes them,
  // then lets go of the device's lock.
  Win32HidConnection(HANDLE readHandle, HANDLE writeHandle, DeviceLock lock = {});
  ~Win32HidConnection() override;
  Win32HidConnection(const Win32HidConnection&) = delete;
  Win32HidConnection& operator=(const Win32HidConnection&) = delete;

  // False when an event could not be created; such a connection is not used.
  bool usable() const;

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override;
  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override;
  void Interrupt() override;

 private:
  HANDLE readHandle_;
  HANDLE writeHandle_;
  HANDLE readEvent_;       // manual reset: the event of every read
  HANDLE writeEvent_;      // auto reset: the event of every write
  HANDLE interruptEvent_;  // manual reset: set once, by Interrupt
  DeviceLock lock_;        // destroyed after the handles close
};

// Opens `path` for the link: the device's lock first (busy when another link,
// in this program or another, has it), then the read and the write handle,
// both overlapped and shared for reading and writing. The error names the
// system's reason.
OpenResult OpenHidPath(const std::string& path);

}  // namespace tzv
