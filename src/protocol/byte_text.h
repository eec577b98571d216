// Bytes as a person reads them: hex digits, and texts whose control bytes are
// made visible. Every report, digest, identity and untrusted text that is
// shown or written goes through these, so each is spelled one way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tzv {

// Two lowercase hex digits a byte ("0031ff"); with a separator, it stands
// between the bytes ("00 31 ff").
std::string HexText(std::span<const std::uint8_t> bytes, char separator = '\0');

// "00 31 00 ..." for a report: how a trace or a divergence shows it.
inline std::string SpacedHex(std::span<const std::uint8_t> bytes) {
  return HexText(bytes, ' ');
}

// "8865" for 0x8865: an identity's vendor, product or version.
std::string Hex4(unsigned value);

// Which bytes of a text are shown as "\xNN".
enum class EscapedBytes {
  Controls,     // below 0x20, and 0x7F: a name keeps its UTF-8
  NonPrintable  // everything outside printable ASCII: text from a device
};
enum class HexCase { Lower, Upper };

// `text` with the chosen bytes as "\xNN", so it can neither end a line early
// nor send a terminal its escape sequences.
std::string EscapeBytes(std::string_view text, EscapedBytes which, HexCase hexCase);

}  // namespace tzv
