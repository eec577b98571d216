// Reading a HID report descriptor, as far as the link needs it.
#pragma once

#include <cstdint>
#include <span>

namespace tzv {

// True when the descriptor declares a Report ID (a global item, tag 8): the
// device then numbers its reports and hidraw delivers the ID as the first
// byte of each. Walks the descriptor item by item, so bytes inside the data
// of other items are never taken for a Report ID. A descriptor cut short is
// read as far as it goes.
bool DescriptorUsesReportIds(std::span<const std::uint8_t> descriptor);

}  // namespace tzv
