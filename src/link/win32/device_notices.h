// Device-change notices of HID interfaces on Windows: the registration of a
// window, the reading of WM_DEVICECHANGE, and a message-only window on a
// thread of its own for programs that have no window (tzv-flash).
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "link/hid_backend.h"

namespace tzv {

// RegisterDeviceNotificationA for every HID interface, to `window`. Null when
// the registration failed.
HDEVNOTIFY RegisterHidNotices(HWND window);

// The notice that a WM_DEVICECHANGE carries; nothing when the message is about
// no device interface (DBT_DEVNODES_CHANGED, a volume, ...).
std::optional<DeviceNotice> NoticeFromDeviceChange(WPARAM eventType, LPARAM eventData);

// Notices registered on a window that the owner runs: unregisters when gone.
class WindowNoticeRegistration : public DeviceMonitor {
 public:
  explicit WindowNoticeRegistration(HDEVNOTIFY notify) : notify_(notify) {}
  ~WindowNoticeRegistration() override { UnregisterDeviceNotification(notify_); }
  WindowNoticeRegistration(const WindowNoticeRegistration&) = delete;
  WindowNoticeRegistration& operator=(const WindowNoticeRegistration&) = delete;

 private:
  HDEVNOTIFY notify_;
};

// A message-only window, registered for HID notices, whose thread hands each
// notice to the sink. The system delivers WM_DEVICECHANGE to it as to any
// top-level window; nothing is polled.
class MessageWindowMonitor : public DeviceMonitor {
 public:
  // Null when the window or its registration could not be made.
  static std::unique_ptr<MessageWindowMonitor> Start(NoticeSink sink);
  ~MessageWindowMonitor() override;
  MessageWindowMonitor(const MessageWindowMonitor&) = delete;
  MessageWindowMonitor& operator=(const MessageWindowMonitor&) = delete;

  HWND window() const { return window_.load(); }

 private:
  explicit MessageWindowMonitor(NoticeSink sink) : sink_(std::move(sink)) {}
  void Run(HANDLE ready);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  const NoticeSink sink_;
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

}  // namespace tzv
