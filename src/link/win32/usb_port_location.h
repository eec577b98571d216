// Which USB port a HID interface sits behind, from what the Configuration
// Manager tells of its device node and the nodes above it. Kept apart from
// the system calls so that the choice can be tested with any tree.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tzv {

// One device node as the Configuration Manager reports it.
struct DevNodeFacts {
  std::string instanceId;  // "USB\VID_8865&PID_8856\SN123", "HID\VID_8865&PID_8856\7&1a2b&0&0000"
  std::string location;    // its location information, as read (may carry NULs or spaces)
};

// Whether a location has the USB hub driver's form, "Port_#0002.Hub_#0003".
bool LooksLikeHubPort(std::string_view location);

// The USB port of the interface whose node is ancestry[0], its parent
// ancestry[1], and so on up the tree: the first node whose location has the
// hub driver's form, or else the USB device itself (the first node that the
// USB bus enumerated and that is not one interface of a composite device),
// whatever its location says. Never a node above the USB device: its hub's
// own port is another place. Empty when neither is found (a HID device of
// another bus, Bluetooth, Wine's own) or the device's location is empty.
std::string UsbPortFromAncestry(std::span<const DevNodeFacts> ancestry);

}  // namespace tzv
