#include "link/linux/report_descriptor.h"

#include <cstddef>

namespace tzv {
namespace {

// Item prefixes (HID 1.11, 6.2.2.2 and 6.2.2.3).
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kSizeMask = 0x03;
constexpr std::uint8_t kTypeAndTagMask = 0xFC;
constexpr std::uint8_t kReportIdItem = 0x84;  // tag 8, type global, any size

}  // namespace

bool DescriptorUsesReportIds(std::span<const std::uint8_t> descriptor) {
  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    std::size_t itemSize = 0;
    if (prefix == kLongItemPrefix) {
      // Prefix, data size, long tag, then the data.
      if (at + 1 >= descriptor.size()) return false;
      itemSize = 3 + std::size_t{descriptor[at + 1]};
    } else {
      const std::size_t sizeCode = prefix & kSizeMask;
      const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
      itemSize = 1 + dataSize;
      // An ID item whose data is cut off declares nothing usable.
      if ((prefix & kTypeAndTagMask) == kReportIdItem && dataSize > 0 &&
          at + itemSize <= descriptor.size()) {
        return true;
      }
    }
    at += itemSize;
  }
  return false;
}

}  // namespace tzv
