// The REGEDIT4 text format of registry exports, as a document that can be
// read, changed one value at a time and written back. Every line the parser
// does not understand is kept byte for byte, so a write never loses what it
// could not read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_key.h"

namespace tzv::regedit4 {

inline constexpr std::string_view kHeader = "REGEDIT4";

enum class EntryKind {
  Header,    // "REGEDIT4" on the first line
  Section,   // [key name]
  Value,     // "name"=data or @=data
  Deletion,  // "name"=-  (the value is absent)
  Other,     // blank lines, comments and anything unreadable, kept verbatim
};

// One logical line: a physical line, or a hex value with its continuation lines.
struct Entry {
  EntryKind kind = EntryKind::Other;
  std::string raw;      // the physical lines exactly as read, line ends included
  std::string section;  // Section: the key name between the brackets
  std::string name;     // Value, Deletion: the value name ("" for @)
  StoredValue value;    // Value
};

class Document {
 public:
  static Document Parse(std::string_view text);

  std::string Serialise() const;

  // The value as the last line naming it in a section `key` says: nothing when
  // no line names it or the last one deletes it. Key and value names compare
  // without regard to ASCII case, as the registry compares them.
  std::optional<StoredValue> Find(std::string_view key, std::string_view name) const;

  // Replaces the last line naming the value, or adds one after the last value
  // of the key's last section, or adds the section at the end. Every other line
  // stays as it was. False (nothing changed) when the name cannot be written
  // on one line (it holds a line break or a NUL).
  bool Set(std::string_view key, std::string_view name, const StoredValue& value);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::string lineEnd_ = "\n";  // the file's own line end, used for new lines
};

// The value line as regedit writes it, without its line end: dword:, a quoted
// string for a REG_SZ that one can hold, hex: or hex(N): otherwise, wrapped
// with "\" continuations at 80 columns using `lineEnd`.
std::string FormatValue(std::string_view name, const StoredValue& value,
                        std::string_view lineEnd = "\n");

// A document holding only the header and the empty section `key`.
std::string EmptyKeyText(std::string_view key);

}  // namespace tzv::regedit4
