#include "link/linux/hidraw_identity.h"

#include <charconv>
#include <limits>

namespace tzv {
namespace {

// The whole of `text` as a hex number no larger than `max`.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
  if (error != std::errc() || stop != end || value > max) return std::nullopt;
  return value;
}

// sysfs values end in a newline when read raw; udev strips it, recorded
// values may not.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::optional<HidIds> ParseHidId(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  constexpr std::uint32_t kMax16 = std::numeric_limits<std::uint16_t>::max();
  const auto bus = ParseHex(text.substr(0, first), std::numeric_limits<std::uint32_t>::max());
  const auto vendor = ParseHex(text.substr(first + 1, second - first - 1), kMax16);
  const auto product = ParseHex(text.substr(second + 1), kMax16);
  if (!bus || !vendor || !product) return std::nullopt;
  return HidIds{*bus, static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
}

std::optional<std::uint16_t> ParseBcdDevice(std::string_view text) {
  const auto value = ParseHex(TrimSpace(text), std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<HidDeviceInfo> IdentifyInterface(const HidrawInterfaceFacts& facts) {
  if (facts.devnode.empty() || !facts.hidId || !facts.usbDevice || !facts.usbDevice->bcdDevice) {
    return std::nullopt;
  }
  const std::optional<HidIds> ids = ParseHidId(*facts.hidId);
  const std::optional<std::uint16_t> version = ParseBcdDevice(*facts.usbDevice->bcdDevice);
  if (!ids || !version) return std::nullopt;
  HidDeviceInfo info;
  info.path = facts.devnode;
  info.vendorId = ids->vendorId;
  info.productId = ids->productId;
  info.versionNumber = *version;
  if (facts.usbDevice->serial) info.serialNumber = std::string(TrimSpace(*facts.usbDevice->serial));
  info.port = facts.usbDevice->port;
  return info;
}

std::vector<HidDeviceInfo> IdentifyInterfaces(std::span<const HidrawInterfaceFacts> interfaces) {
  std::vector<HidDeviceInfo> identified;
  for (const HidrawInterfaceFacts& facts : interfaces) {
    if (std::optional<HidDeviceInfo> info = IdentifyInterface(facts)) {
      identified.push_back(std::move(*info));
    }
  }
  return identified;
}

}  // namespace tzv
