#include "link/linux/udev_hidraw_scan.h"

#include "link/linux/udev_ptr.h"

namespace tzv {
namespace {

std::optional<std::string> Text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

HidrawInterfaceFacts FactsOf(udev_device* hidraw) {
  HidrawInterfaceFacts facts;
  if (const char* devnode = udev_device_get_devnode(hidraw)) facts.devnode = devnode;
  // Parents belong to the child; they are not released separately.
  if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr)) {
    facts.hidId = Text(udev_device_get_property_value(hid, "HID_ID"));
  }
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")) {
    facts.usbDevice = UsbDeviceAttributes{Text(udev_device_get_sysattr_value(usb, "bcdDevice")),
                                          Text(udev_device_get_sysattr_value(usb, "serial")),
                                          Text(udev_device_get_sysname(usb)).value_or("")};
  }
  return facts;
}

}  // namespace

std::optional<std::vector<HidrawInterfaceFacts>> ScanHidrawInterfaces() {
  const UdevPtr context(udev_new());
  if (!context) return std::nullopt;
  const UdevEnumeratePtr enumeration(udev_enumerate_new(context.get()));
  if (!enumeration) return std::nullopt;
  if (udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0) return std::nullopt;
  if (udev_enumerate_scan_devices(enumeration.get()) < 0) return std::nullopt;

  std::vector<HidrawInterfaceFacts> interfaces;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    // A device that left since the scan is simply not there any more.
    const UdevDevicePtr device(udev_device_new_from_syspath(context.get(), syspath));
    if (device) interfaces.push_back(FactsOf(device.get()));
  }
  return interfaces;
}

}  // namespace tzv
