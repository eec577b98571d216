// The HID backend of the Windows build: SetupAPI and HID.DLL for discovery,
// overlapped file I/O for the reports, device-interface notices.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "link/hid_backend.h"

namespace tzv {

class Win32HidBackend : public HidBackend {
 public:
  // The window that receives the notices (the main window, which passes each
  // WM_DEVICECHANGE to the link itself). Without one, notices go to the sink
  // through a message-only window of the backend's own.
  void SetNoticeWindow(HWND window) { noticeWindow_ = window; }

  // Whether Enumerate asks the device for its serial number. Only interfaces
  // that are the device (vendor, product and version) are ever asked: a
  // keyboard, a mouse or a wedged Bluetooth device is never sent that
  // request. The window's discovery needs attributes only and turns it off.
  void SetReadSerialNumbers(bool read) { readSerialNumbers_ = read; }

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;

 private:
  HWND noticeWindow_ = nullptr;
  bool readSerialNumbers_ = true;
};

std::unique_ptr<Win32HidBackend> MakeWin32HidBackend();

// A text from a device as the log can show it: control bytes and bytes above
// 0x7E as \xNN, so a device cannot forge a line or drive a terminal.
std::string VisibleText(const std::string& text);

}  // namespace tzv
