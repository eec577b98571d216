#include "link/win32/win32_hid_connection.h"

#include <algorithm>
#include <utility>

#include "win32/system_error_text.h"

namespace tzv {
namespace {

// Waits for an overlapped request that was cancelled or is about to finish:
// its buffer must stay until the system is done with it.
void FinishCancelled(HANDLE handle, OVERLAPPED& overlapped) {
  CancelIo(handle);
  DWORD ignored = 0;
  GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
}

DWORD WaitMilliseconds(std::chrono::milliseconds timeout) {
  const auto count = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  return static_cast<DWORD>(count);
}

}  // namespace

Win32HidConnection::Win32HidConnection(HANDLE readHandle, HANDLE writeHandle, DeviceLock lock)
    : readHandle_(readHandle),
      writeHandle_(writeHandle),
      readEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      interruptEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      lock_(std::move(lock)) {}

Win32HidConnection::~Win32HidConnection() {
  for (HANDLE handle : {readHandle_, writeHandle_}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  for (HANDLE event : {readEvent_, writeEvent_, interruptEvent_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

bool Win32HidConnection::usable() const {
  return readEvent_ != nullptr && writeEvent_ != nullptr && interruptEvent_ != nullptr;
}

ReadResult Win32HidConnection::Read(std::span<std::uint8_t, kInReportSize> buffer) {
  if (WaitForSingleObject(interruptEvent_, 0) == WAIT_OBJECT_0) {
    return {ReadStatus::Interrupted, 0};
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = readEvent_;
  ResetEvent(readEvent_);
  DWORD bytes = 0;
  if (!ReadFile(readHandle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                &overlapped)) {
    // Any failure but a read in progress means the device cannot be read:
    // gone (ERROR_DEVICE_NOT_CONNECTED and the like) or unusable.
    if (GetLastError() != ERROR_IO_PENDING) return {ReadStatus::Lost, 0};
    const HANDLE waits[2] = {readEvent_, interruptEvent_};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
      FinishCancelled(readHandle_, overlapped);
      return {ReadStatus::Interrupted, 0};
    }
  }
  if (!GetOverlappedResult(readHandle_, &overlapped, &bytes, FALSE)) {
    if (WaitForSingleObject(interruptEvent_, 0) == WAIT_OBJECT_0) {
      return {ReadStatus::Interrupted, 0};
    }
    return {ReadStatus::Lost, 0};
  }
  return {ReadStatus::Report, std::min<std::size_t>(bytes, buffer.size())};
}

WriteStatus Win32HidConnection::Write(std::span<const std::uint8_t, kOutReportSize> report,
                                      std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(interruptEvent_, 0) == WAIT_OBJECT_0) return WriteStatus::Failed;
  OVERLAPPED overlapped{};
  overlapped.hEvent = writeEvent_;
  DWORD bytes = 0;
  if (!WriteFile(writeHandle_, report.data(), static_cast<DWORD>(report.size()), nullptr,
                 &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return WriteStatus::Failed;
    const HANDLE waits[2] = {writeEvent_, interruptEvent_};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, WaitMilliseconds(timeout));
    if (woken != WAIT_OBJECT_0) {
      FinishCancelled(writeHandle_, overlapped);
      return woken == WAIT_TIMEOUT ? WriteStatus::TimedOut : WriteStatus::Failed;
    }
  }
  if (!GetOverlappedResult(writeHandle_, &overlapped, &bytes, FALSE)) return WriteStatus::Failed;
  return bytes == report.size() ? WriteStatus::Done : WriteStatus::Failed;
}

void Win32HidConnection::Interrupt() {
  SetEvent(interruptEvent_);
}

OpenResult OpenHidPath(const std::string& path) {
  const auto open = [&path](DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // One program at a time: two would interleave their reports on the device.
  DeviceLock lock;
  DWORD lockError = 0;
  switch (DeviceLock::Take(path, lock, lockError)) {
    case DeviceLock::Outcome::Busy:
      return {nullptr, kDeviceBusyReason, true};
    case DeviceLock::Outcome::Failed:
      return {nullptr, SystemErrorText(lockError)};
    case DeviceLock::Outcome::Taken:
      break;
  }
  const HANDLE readHandle = open(GENERIC_READ);
  if (readHandle == INVALID_HANDLE_VALUE) return {nullptr, SystemErrorText(GetLastError())};
  const HANDLE writeHandle = open(GENERIC_WRITE);
  if (writeHandle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(readHandle);
    return {nullptr, SystemErrorText(error)};
  }
  auto connection = std::make_unique<Win32HidConnection>(readHandle, writeHandle, std::move(lock));
  if (!connection->usable()) return {nullptr, SystemErrorText(GetLastError())};
  return {std::move(connection), {}};
}

}  // namespace tzv
