#include "link/win32/win32_hid_backend.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "link/device_link.h"
#include "link/win32/device_notices.h"
#include "link/win32/hid_api.h"
#include "link/win32/usb_port_location.h"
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

// The interface's path, and in `node` the device node it belongs to.
std::optional<std::string> InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& data,
                                         SP_DEVINFO_DATA& node) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return std::nullopt;
  // DWORD-aligned storage for the record and its path behind it.
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  node.cbSize = sizeof node;
  if (!SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, &node)) {
    return std::nullopt;
  }
  const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

std::string NodeInstanceId(DEVINST node) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return std::string(id, strnlen(id, MAX_DEVICE_ID_LEN));
}

std::string NodeLocation(DEVINST node) {
  std::vector<char> text(128);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONG size = static_cast<ULONG>(text.size());
    const CONFIGRET result = CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_INFORMATION,
                                                               nullptr, text.data(), &size, 0);
    if (result == CR_SUCCESS)
      return std::string(text.data(), std::min<std::size_t>(size, text.size()));
    if (result != CR_BUFFER_SMALL) return {};
    text.resize(size);
  }
  return {};
}

// The USB port behind an interface's device node, from the node and the
// nodes above it. A USB device sits a few levels under its controller; the
// walk stops well before the tree's root.
std::string UsbPort(DEVINST node) {
  constexpr int kDeepestWalk = 8;
  std::vector<DevNodeFacts> ancestry;
  for (int depth = 0; depth < kDeepestWalk; ++depth) {
    ancestry.push_back({NodeInstanceId(node), NodeLocation(node)});
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
  }
  return VisibleText(UsbPortFromAncestry(ancestry));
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
    SP_DEVINFO_DATA node{};
    const std::optional<std::string> path = InterfacePath(list.get(), data, node);
    if (!path) continue;
    if (std::optional<HidDeviceInfo> info = ProbeInterface(*path, readSerialNumbers_)) {
      info->port = UsbPort(node.DevInst);
      devices.push_back(std::move(*info));
    }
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
