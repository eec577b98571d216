// Reads the facts about every present hidraw interface from udev.
#pragma once

#include <optional>
#include <vector>

#include "link/linux/hidraw_identity.h"

namespace tzv {

// Every hidraw interface in udev's enumeration order. Nothing when udev
// itself cannot be asked (no context, no enumeration).
std::optional<std::vector<HidrawInterfaceFacts>> ScanHidrawInterfaces();

}  // namespace tzv
