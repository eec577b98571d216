#include "link/win32/device_notices.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "link/win32/hid_api.h"

namespace tzv {
namespace {

constexpr const char* kMonitorClassName = "TzvDeviceNoticeWindow";

// A wide interface path in the ANSI code page, as enumeration gives paths.
std::string NarrowName(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace

HDEVNOTIFY RegisterHidNotices(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

std::optional<DeviceNotice> NoticeFromDeviceChange(WPARAM eventType, LPARAM eventData) {
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return std::nullopt;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    return std::nullopt;
  }
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  // The name runs to the record's end; it is not trusted to hold its NUL.
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= nameOffset) return std::nullopt;
  const std::size_t room = header->dbch_size - nameOffset;
  DeviceNotice notice;
  notice.eventType = static_cast<std::uint32_t>(eventType);
  notice.deviceType = kDevTypeDeviceInterface;
  const char* name = record->dbcc_name;
  if (room >= 2 * sizeof(wchar_t) && name[0] != '\0' && name[1] == '\0') {
    // Wine sends the wide record to every window, an ANSI one registered
    // with RegisterDeviceNotificationA included. The narrow form of an
    // interface path never has a NUL as its second byte; the wide one has.
    std::wstring wide(room / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), name, wide.size() * sizeof(wchar_t));
    wide.resize(wcsnlen(wide.c_str(), wide.size()));
    notice.name = NarrowName(wide);
    return notice;
  }
  notice.name.assign(name, strnlen(name, room));
  return notice;
}

std::unique_ptr<MessageWindowMonitor> MessageWindowMonitor::Start(NoticeSink sink) {
  std::unique_ptr<MessageWindowMonitor> monitor(new MessageWindowMonitor(std::move(sink)));
  const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return nullptr;
  MessageWindowMonitor* self = monitor.get();
  monitor->thread_ = std::thread([self, ready] { self->Run(ready); });
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  if (monitor->window() == nullptr) {
    monitor->thread_.join();
    return nullptr;
  }
  return monitor;
}

MessageWindowMonitor::~MessageWindowMonitor() {
  if (const HWND window = window_.load()) PostMessageA(window, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void MessageWindowMonitor::Run(HANDLE ready) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kMonitorClassName;
  RegisterClassA(&windowClass);  // fails harmlessly when already registered
  const HWND window = CreateWindowExA(0, kMonitorClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, instance, this);
  HDEVNOTIFY notify = window ? RegisterHidNotices(window) : nullptr;
  if (window && !notify) {
    DestroyWindow(window);
  } else {
    window_.store(window);
  }
  SetEvent(ready);
  if (!notify) return;

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  UnregisterDeviceNotification(notify);
}

LRESULT CALLBACK MessageWindowMonitor::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindowMonitor*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_DEVICECHANGE:
      if (self) {
        if (std::optional<DeviceNotice> notice = NoticeFromDeviceChange(wParam, lParam)) {
          self->sink_(std::move(*notice));
        }
      }
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace tzv
