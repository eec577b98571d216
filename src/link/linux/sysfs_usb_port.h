// Whether a USB port exists, as sysfs shows it: every hub (a root hub too)
// has one port device per port under its interface, "usbB-portN" for port N
// of bus B's root hub (port name "B-N"), "H-portN" for port N of hub H (port
// name "H.N"). A port exists whether or not anything is plugged into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tzv {

// `sysRoot` is where sysfs is mounted ("/sys"; a fake tree in tests). True
// when the hub the port would be on is there and has that port; false when
// the hub is missing, is no hub, or has no such port, and always for a text
// that is no port name as sysfs writes them (nothing outside sysfs is ever
// looked at for it). Nothing when sysfs shows no USB at all, or shows the hub
// but none of its ports (a kernel without port devices, a hub without its
// driver).
std::optional<bool> SysfsHasUsbPort(const std::filesystem::path& sysRoot, std::string_view port);

}  // namespace tzv
