#include "cli/image_check.h"

namespace tzv::cli {

std::string ImageRefusedLine(const std::string& path, const std::string& reason) {
  if (path.empty()) return "Error: No image file was given!!!\r\n";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return "Error: Can't open " + shown + ": " + reason + "!!!\r\n";
}

}  // namespace tzv::cli
