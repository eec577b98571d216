// Follows hidraw interfaces as they come and go, through a udev monitor.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "link/hid_backend.h"

namespace tzv {

// The notice the link gets for one udev event of a hidraw interface: "add"
// is an arrival, "remove" a removal, both naming the device node. Other
// actions ("change", "bind") and events without a node give none.
std::optional<DeviceNotice> NoticeForUdevEvent(std::string_view action, std::string_view devnode);

// Starts a udev monitor of subsystem "hidraw" on a thread of its own that
// hands each notice to `sink` on that thread. Destroying the monitor stops
// and joins the thread. Null when udev gives no monitor.
std::unique_ptr<DeviceMonitor> StartUdevDeviceMonitor(NoticeSink sink);

}  // namespace tzv
