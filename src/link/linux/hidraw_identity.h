// What udev knows about one hidraw interface, as plain strings, and how that
// becomes the identity the link matches on. No udev calls here, so the rules
// can be checked on recorded values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_backend.h"

namespace tzv {

// The USB device (not the interface) that a hidraw node hangs under.
struct UsbDeviceAttributes {
  std::optional<std::string> bcdDevice;  // sysfs attribute, hex, e.g. "0200"
  std::optional<std::string> serial;     // sysfs attribute, absent on many devices
  // Its name in sysfs: where it is plugged in, bus and hub ports ("1-3.2").
  std::string port;
};

struct HidrawInterfaceFacts {
  std::string devnode;                           // e.g. "/dev/hidraw3"; empty when udev has none
  std::optional<std::string> hidId;              // HID_ID of the `hid` parent, absent without one
  std::optional<UsbDeviceAttributes> usbDevice;  // absent when the interface is not on USB
};

struct HidIds {
  std::uint32_t bus = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// HID_ID is "bus:vendor:product", each in hex ("0003:00008865:00008856").
std::optional<HidIds> ParseHidId(std::string_view text);

// bcdDevice is four hex digits ("0200"); it is what Windows calls the
// VersionNumber of a HID device.
std::optional<std::uint16_t> ParseBcdDevice(std::string_view text);

// The identity of one interface, or nothing when any part of it is missing or
// unreadable; such an interface is skipped like one that does not match.
std::optional<HidDeviceInfo> IdentifyInterface(const HidrawInterfaceFacts& facts);

// Every identifiable interface, in the order given.
std::vector<HidDeviceInfo> IdentifyInterfaces(std::span<const HidrawInterfaceFacts> interfaces);

}  // namespace tzv
