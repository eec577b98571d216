// The text format of registry exports, as a document that can be read, changed
// one value at a time and written back: REGEDIT4 (single-byte text) and
// "Windows Registry Editor Version 5.00" (UTF-16LE with a byte-order mark, or
// UTF-8), with the syntax regedit accepts. Every line the parser does not
// understand is kept byte for byte, so a write never loses what it could not
// read, and a change is written in the file's own encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_key.h"

namespace tzv::regedit4 {

inline constexpr std::string_view kHeader = "REGEDIT4";
inline constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";

// How the file's bytes hold its text.
enum class Encoding {
  Bytes,        // single-byte or UTF-8 text without a byte-order mark
  Utf8WithBom,  // UTF-8 after EF BB BF
  Utf16Le,      // UTF-16LE after FF FE
};

enum class EntryKind {
  Header,    // "REGEDIT4" or the version 5 header, on the first line
  Section,   // [key name]
  Value,     // "name"=data or @=data
  Deletion,  // "name"=-  (the value is absent)
  Other,     // blank lines, comments and anything unreadable, kept verbatim
};

// One logical line: a physical line, or a hex value with its continuation lines
// (and the blank and comment lines between them). Names, sections and values
// are text as the store sees it: UTF-8 for a UTF-16 file, and the string types
// of a version 5 file converted from UTF-16LE.
struct Entry {
  EntryKind kind = EntryKind::Other;
  std::string raw;      // the physical lines exactly as read, in the file's
                        // encoding, line ends included (a byte-order mark is not)
  std::string section;  // Section: the key name between the brackets
  std::string name;     // Value, Deletion: the value name ("" for @)
  StoredValue value;    // Value
};

class Document {
 public:
  static Document Parse(std::string_view text);

  std::string Serialise() const;

  // The value as the last line naming it in a section `key` says: nothing when
  // no line names it, the last one deletes it, or a "[-key]" section (of the
  // key or one above it) follows it. Key and value names compare without
  // regard to ASCII case, as the registry compares them.
  std::optional<StoredValue> Find(std::string_view key, std::string_view name) const;

  // Replaces the last line naming the value, or adds one after the last value
  // of the key's last section, or adds the section at the end (also when the
  // key is deleted after its last section; after a hex value that the end of
  // the file cut off, the section's line goes in twice, as regedit spends the
  // first on that value). Every other line stays as it was, and the new line
  // is in the file's encoding. A file without a header gets one first. False (nothing
  // changed) when the name cannot be written on one line (it holds a line break
  // or a NUL), when the text cannot be held by the file's encoding (not UTF-8
  // for a UTF-16 file), when the file's own text cannot be extended safely (a
  // UTF-16 file cut inside a character, a UTF-16BE file), or when the changed
  // document would not read back as written.
  bool Set(std::string_view key, std::string_view name, const StoredValue& value);

  const std::vector<Entry>& entries() const { return entries_; }
  Encoding encoding() const { return encoding_; }
  // hex(1), hex(2) and hex(7) data are UTF-16LE: a version 5 or UTF-16 file.
  // Reading adds a final NUL to such data where it has none, as regedit does.
  bool wideStrings() const { return wideStrings_; }

 private:
  // Text in the file's encoding; nothing when the encoding cannot hold it.
  std::optional<std::string> Encode(const std::string& text) const;
  std::string Decode(std::string_view raw) const;
  bool EndsWithLineEnd(std::string_view raw) const;
  // The value's line with its line end, in the file's encoding and form.
  std::optional<std::string> ValueLine(std::string_view name, const StoredValue& value) const;

  std::vector<Entry> entries_;
  std::string byteOrderMark_;   // as read, written back in front of the first line
  std::string lineEnd_ = "\n";  // the file's own line end (as text), used for new lines
  Encoding encoding_ = Encoding::Bytes;
  bool wideStrings_ = false;
  bool extensible_ = true;        // false: the file's text cannot be added to safely
  bool endsInsideValue_ = false;  // the file ends in a hex value still waiting for data
};

// The value line as regedit writes it in a REGEDIT4 file, without its line
// end: dword:, a quoted string for a REG_SZ that one can hold, hex: or hex(N):
// otherwise, wrapped with "\" continuations at 80 columns using `lineEnd`.
std::string FormatValue(std::string_view name, const StoredValue& value,
                        std::string_view lineEnd = "\n");

// A document holding only the header and the empty section `key`.
std::string EmptyKeyText(std::string_view key);

}  // namespace tzv::regedit4
