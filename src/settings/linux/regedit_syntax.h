// The line syntax of registry export files as regedit reads it: how the text
// splits into lines, and how a line names a key or a value and spells its
// data. The document (regedit4_format.h) builds on these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/linux/regedit4_format.h"

namespace tzv::regedit4::syntax {

struct PhysicalLine {
  std::string_view raw;      // in the file's encoding, with its line end
  std::string_view content;  // the text without its line end
  std::string_view lineEnd;  // the line end as text: "\n", "\r\n", "\r" or none
  bool decoded = true;       // false: the bytes are not valid in the file's encoding
};

// The file's lines one at a time, as regedit splits them: at LF, CR LF or a
// lone CR. In UTF-16LE text an odd last byte stays with the last line, which
// then does not decode.
class LineReader {
 public:
  LineReader(std::string_view text, bool utf16Le) : text_(text), utf16Le_(utf16Le) {}

  bool AtEnd() const { return position_ >= text_.size(); }

  // The next line; its content stays valid until the next call.
  PhysicalLine Next() { return utf16Le_ ? NextUtf16Le() : NextBytes(); }

 private:
  PhysicalLine NextBytes();
  PhysicalLine NextUtf16Le();

  std::string_view text_;
  bool utf16Le_;
  std::size_t position_ = 0;
  std::string content_;  // the last UTF-16LE line's text
};

std::string_view SkipBlanks(std::string_view s);
// Nothing but blanks, then the end of the line or a comment.
bool EndsHere(std::string_view s);
// Without blanks and line-end characters at either end.
std::string_view Trim(std::string_view s);
std::string LowerAscii(std::string_view s);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix);
// The digit's value, or -1.
int HexDigit(char c);

// The value name and where its data starts, for a line of the form name=data.
struct ValueStart {
  std::string name;
  std::size_t dataOffset = 0;
};
std::optional<ValueStart> ParseValueStart(std::string_view line);

// [key name]: the name runs to the last ']' and whatever follows is ignored;
// "[ name]" is no section.
std::optional<std::string_view> ParseSection(std::string_view line);

// "hex:" or "hex(N):" at the start of the data: the type and where the bytes start.
std::optional<std::pair<std::uint32_t, std::size_t>> ParseHexType(std::string_view data);

enum class HexLine { Complete, Continues, Invalid };
// The comma-separated bytes of one line of hex data, added to `out`.
HexLine ParseHexItems(std::string_view s, std::vector<std::uint8_t>& out);

bool IsStringType(std::uint32_t type);
// String-typed hex data as regedit stores it: with a final NUL added where it
// has none, and when `wide`, converted from UTF-16LE to the store's text.
// Nothing when it cannot be converted.
std::optional<std::vector<std::uint8_t>> StringData(std::vector<std::uint8_t> bytes, bool wide);

// Fills the kind and the value of `entry` from one-line data (a string, a
// dword or a deletion); false when the data is none of these.
bool ParseOneLineData(std::string_view data, Entry& entry);

}  // namespace tzv::regedit4::syntax
