#include "link/win32/usb_port_location.h"

#include <cstddef>

namespace tzv {
namespace {

// ASCII only, whatever the program's locale: the system's words are.
bool IsBlank(char c) {
  return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text up to its first NUL (registry strings carry theirs), without the
// blanks around it.
std::string_view Trimmed(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (EqualsIgnoringCase(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

// "Port_#" or "Hub_#" and one or more digits, at the front of `text`;
// advances past them.
bool TakeNumbered(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || !EqualsIgnoringCase(text.substr(0, word.size()), word))
    return false;
  text.remove_prefix(word.size());
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  text.remove_prefix(digits);
  return digits > 0;
}

// An instance ID is ENUMERATOR\HARDWARE-ID\INSTANCE.
bool IsUsbDevice(std::string_view instanceId) {
  const std::size_t first = instanceId.find('\\');
  if (first == std::string_view::npos || !EqualsIgnoringCase(instanceId.substr(0, first), "USB"))
    return false;
  std::string_view hardwareId = instanceId.substr(first + 1);
  hardwareId = hardwareId.substr(0, hardwareId.find('\\'));
  // One interface of a composite device: its parent is the device.
  return !ContainsIgnoringCase(hardwareId, "&MI_");
}

}  // namespace

bool LooksLikeHubPort(std::string_view location) {
  std::string_view rest = Trimmed(location);
  if (!TakeNumbered(rest, "Port_#")) return false;
  if (rest.empty() || rest.front() != '.') return false;
  rest.remove_prefix(1);
  return TakeNumbered(rest, "Hub_#") && rest.empty();
}

std::string UsbPortFromAncestry(std::span<const DevNodeFacts> ancestry) {
  for (const DevNodeFacts& node : ancestry) {
    const std::string_view location = Trimmed(node.location);
    if (LooksLikeHubPort(location) || IsUsbDevice(node.instanceId)) return std::string(location);
  }
  return {};
}

}  // namespace tzv
