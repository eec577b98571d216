#include "link/win32/win32_hid_backend.h"

#include <cstdio>
#include <vector>

#include "link/device_link.h"
#include "link/win32/device_notices.h"
#include "link/win32/hid_api.h"
#include "link/win32/win32_hid_connection.h"
#include "protocol/byte_text.h"

namespace tzv {
namespace {

// The list of present HID interfaces, destroyed with this holder.
class InterfaceList {
 public:
  explicit InterfaceList(const GUID& hidGuid)
      : list_(SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
  ~InterfaceList() {
    if (list_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list_);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;

  HDEVINFO get() const { return list_; }
  bool valid() const { return list_ != INVALID_HANDLE_VALUE; }

 private:
  HDEVINFO list_;
};

std::optional<std::string> InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& data) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return std::nullopt;
  // DWORD-aligned storage for the record and its path behind it.
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr)) {
    return std::nullopt;
  }
  const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

std::string SerialNumber(HANDLE device) {
  // The call's limit: 126 wide characters and the NUL.
  wchar_t wide[127] = {};
  if (!HidD_GetSerialNumberString(device, wide, sizeof wide - sizeof(wchar_t))) return {};
  char narrow[4 * 127] = {};
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
  return length > 0 ? VisibleText(narrow) : std::string();
}

// Reads the identity of one interface through a handle without access
// rights, which every HID interface grants (keyboards and mice included),
// and the serial number only where asked and the interface is the device.
std::optional<HidDeviceInfo> ProbeInterface(const std::string& path, bool readSerialNumber) {
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  std::optional<HidDeviceInfo> info;
  if (HidD_GetAttributes(handle, &attributes)) {
    info = HidDeviceInfo{
        path, attributes.VendorID, attributes.ProductID, attributes.VersionNumber, {}, {}};
    if (readSerialNumber && IsTargetDevice(*info)) info->serialNumber = SerialNumber(handle);
  }
  CloseHandle(handle);
  return info;
}

}  // namespace

std::string VisibleText(const std::string& text) {
  return EscapeBytes(text, EscapedBytes::NonPrintable, HexCase::Upper);
}

std::vector<HidDeviceInfo> Win32HidBackend::Enumerate() {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  std::vector<HidDeviceInfo> devices;
  InterfaceList list(hidGuid);
  if (!list.valid()) return devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, &hidGuid, index, &data)) break;
    const std::optional<std::string> path = InterfacePath(list.get(), data);
    if (!path) continue;
    if (std::optional<HidDeviceInfo> info = ProbeInterface(*path, readSerialNumbers_))
      devices.push_back(*info);
  }
  return devices;
}

OpenResult Win32HidBackend::Open(const std::string& path) {
  return OpenHidPath(path);
}

std::unique_ptr<DeviceMonitor> Win32HidBackend::StartMonitor(NoticeSink sink) {
  if (noticeWindow_ != nullptr) {
    const HDEVNOTIFY notify = RegisterHidNotices(noticeWindow_);
    if (notify == nullptr) return nullptr;
    return std::make_unique<WindowNoticeRegistration>(notify);
  }
  return MessageWindowMonitor::Start(std::move(sink));
}

std::unique_ptr<Win32HidBackend> MakeWin32HidBackend() {
  return std::make_unique<Win32HidBackend>();
}

}  // namespace tzv
