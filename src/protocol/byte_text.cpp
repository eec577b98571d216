#include "protocol/byte_text.h"

namespace tzv {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

void AppendHex(std::string& text, std::uint8_t byte, const char* digits) {
  text += digits[byte >> 4];
  text += digits[byte & 0xF];
}

}  // namespace

std::string HexText(std::span<const std::uint8_t> bytes, char separator) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    if (separator != '\0' && !text.empty()) text += separator;
    AppendHex(text, byte, kLowerHex);
  }
  return text;
}

std::string Hex4(unsigned value) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>((value >> 8) & 0xFF),
                                static_cast<std::uint8_t>(value & 0xFF)};
  return HexText(bytes);
}

std::string EscapeBytes(std::string_view text, EscapedBytes which, HexCase hexCase) {
  const char* digits = hexCase == HexCase::Upper ? kUpperHex : kLowerHex;
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool escaped = control || (which == EscapedBytes::NonPrintable && byte >= 0x80);
    if (!escaped) {
      shown += c;
      continue;
    }
    shown += "\\x";
    AppendHex(shown, byte, digits);
  }
  return shown;
}

}  // namespace tzv
