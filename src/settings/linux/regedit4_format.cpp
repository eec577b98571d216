#include "settings/linux/regedit4_format.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "protocol/joined_text.h"
#include "settings/linux/regedit_syntax.h"
#include "settings/linux/text_encoding.h"

namespace tzv::regedit4 {

using namespace syntax;

namespace {

// Lines of a continued hex value are kept within this many columns.
constexpr std::size_t kWrapColumn = 77;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

bool FitsOnOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ that the quoted form holds exactly: one NUL, at the end, and no line break.
bool IsQuotableString(const StoredValue& value) {
  if (value.type != TypeString || value.data.empty() || value.data.back() != 0) return false;
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1);
  return FitsOnOneLine(text);
}

// "[-name]" deletes the key `name` and every key below it, as regedit imports it.
bool DeletesKey(std::string_view section, std::string_view key) {
  if (section.size() < 2 || section.front() != '-') return false;
  section.remove_prefix(1);
  return StartsWithIgnoringCase(key, section) &&
         (key.size() == section.size() || key[section.size()] == '\\');
}

// What reading a value written as `value` gives back.
StoredValue AsRead(StoredValue value) {
  if (IsStringType(value.type) && !value.data.empty() && value.data.back() != 0) {
    value.data.push_back(0);
  }
  return value;
}

using Readings = std::map<std::pair<std::string, std::string>, StoredValue>;

// Every value the document holds, by key and name in lower case.
Readings ReadAll(const std::vector<Entry>& entries) {
  Readings readings;
  std::string key;
  for (const Entry& entry : entries) {
    if (entry.kind == EntryKind::Section) {
      key = LowerAscii(entry.section);
      if (key.starts_with('-')) {
        std::erase_if(readings,
                      [&](const auto& reading) { return DeletesKey(key, reading.first.first); });
      }
    } else if (entry.kind == EntryKind::Value) {
      readings[{key, LowerAscii(entry.name)}] = entry.value;
    } else if (entry.kind == EntryKind::Deletion) {
      readings.erase({key, LowerAscii(entry.name)});
    }
  }
  return readings;
}

bool SameValue(const StoredValue& a, const StoredValue& b) {
  return a.type == b.type && a.data == b.data;
}

}  // namespace

Document Document::Parse(std::string_view text) {
  Document doc;
  std::string_view body = text;
  if (text.starts_with(kUtf16LeBom)) {
    doc.encoding_ = Encoding::Utf16Le;
    doc.byteOrderMark_ = kUtf16LeBom;
    doc.wideStrings_ = true;
    doc.extensible_ = text.size() % 2 == 0;
  } else if (text.starts_with(kUtf8Bom)) {
    doc.encoding_ = Encoding::Utf8WithBom;
    doc.byteOrderMark_ = kUtf8Bom;
  } else {
    // UTF-16BE is no form of regedit's; its bytes are kept, never added to.
    doc.extensible_ = !text.starts_with(kUtf16BeBom);
  }
  body.remove_prefix(doc.byteOrderMark_.size());
  LineReader reader(body, doc.encoding_ == Encoding::Utf16Le);

  for (bool first = true; !reader.AtEnd(); first = false) {
    const PhysicalLine line = reader.Next();
    if (first && !line.lineEnd.empty()) doc.lineEnd_ = line.lineEnd;
    Entry entry;
    entry.raw = line.raw;
    const std::string_view content = line.content;
    if (!line.decoded) {
      doc.entries_.push_back(std::move(entry));
      continue;
    }

    if (first && (Trim(content) == kHeader || Trim(content) == kHeaderVersion5)) {
      entry.kind = EntryKind::Header;
      // Version 5 keeps string-typed hex data in UTF-16LE, whatever the file's encoding.
      if (Trim(content) == kHeaderVersion5) doc.wideStrings_ = true;
    } else if (auto section = ParseSection(content)) {
      entry.kind = EntryKind::Section;
      entry.section = *section;
    } else if (auto start = ParseValueStart(content)) {
      const std::string_view data = std::string_view(content).substr(start->dataOffset);
      bool readable = false;
      if (auto hex = ParseHexType(data)) {
        std::vector<std::uint8_t> bytes;
        HexLine state = ParseHexItems(data.substr(hex->second), bytes);
        bool allDecoded = true;
        // Blank lines and comments between continuation lines are skipped. Any
        // other line that does not start with a hex digit ends the value as
        // unreadable and is part of it, as regedit reads it.
        while (state == HexLine::Continues && !reader.AtEnd()) {
          const PhysicalLine more = reader.Next();
          entry.raw += more.raw;
          allDecoded = allDecoded && more.decoded;
          std::string_view next = SkipBlanks(more.content);
          if (EndsHere(next)) continue;
          state = HexDigit(next.front()) < 0 ? HexLine::Invalid : ParseHexItems(next, bytes);
        }
        // A value cut off by the end of the file is not read: its data is incomplete.
        if (state == HexLine::Continues) doc.endsInsideValue_ = true;
        if (state == HexLine::Complete && allDecoded) {
          std::optional<std::vector<std::uint8_t>> stored = std::move(bytes);
          if (IsStringType(hex->first)) stored = StringData(std::move(*stored), doc.wideStrings_);
          if (stored) {
            entry.kind = EntryKind::Value;
            entry.value = {hex->first, std::move(*stored)};
            readable = true;
          }
        }
      } else {
        readable = ParseOneLineData(data, entry);
      }
      if (readable) {
        entry.name = std::move(start->name);
      } else {
        entry.kind = EntryKind::Other;
        entry.value = {};
      }
    }
    doc.entries_.push_back(std::move(entry));
  }
  return doc;
}

std::string Document::Serialise() const {
  std::string out = byteOrderMark_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    out += entries_[i].raw;
    if (i + 1 < entries_.size() && !EndsWithLineEnd(entries_[i].raw)) out += *Encode(lineEnd_);
  }
  return out;
}

std::optional<StoredValue> Document::Find(std::string_view key, std::string_view name) const {
  std::optional<StoredValue> found;
  bool inKey = false;
  for (const Entry& entry : entries_) {
    if (entry.kind == EntryKind::Section) {
      inKey = EqualsIgnoringCase(entry.section, key);
      if (DeletesKey(entry.section, key)) found.reset();
    } else if (inKey && EqualsIgnoringCase(entry.name, name)) {
      if (entry.kind == EntryKind::Value) found = entry.value;
      if (entry.kind == EntryKind::Deletion) found.reset();
    }
  }
  return found;
}

bool Document::Set(std::string_view key, std::string_view name, const StoredValue& value) {
  if (!extensible_ || !FitsOnOneLine(name) || !FitsOnOneLine(key)) return false;
  std::optional<std::string> valueLine = ValueLine(name, value);
  const std::string section = Joined({"[", key, "]", lineEnd_});
  std::optional<std::string> sectionLine = Encode(section);
  std::optional<std::string> blankLine = Encode(lineEnd_);
  if (!valueLine || !sectionLine || !blankLine) return false;

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastMatch = kNone;
  std::size_t endOfKey = kNone;  // the last line of the key's last section so far
  bool inKey = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.kind == EntryKind::Section) {
      inKey = EqualsIgnoringCase(entry.section, key);
      if (inKey) endOfKey = i;
      // What comes before a deletion of the key is gone: the value goes after it.
      if (DeletesKey(entry.section, key)) lastMatch = endOfKey = kNone;
    } else if (inKey && (entry.kind == EntryKind::Value || entry.kind == EntryKind::Deletion)) {
      endOfKey = i;
      if (EqualsIgnoringCase(entry.name, name)) lastMatch = i;
    }
  }

  // The changed file, written out in one pass: the value's line replaces the
  // last one naming it, or follows the key's last line, or ends a new section.
  const std::size_t replaceAt = lastMatch;
  const std::size_t insertAfter = lastMatch == kNone ? endOfKey : kNone;
  const bool newSection = lastMatch == kNone && endOfKey == kNone;
  const bool newHeader =
      newSection && (entries_.empty() || entries_.front().kind != EntryKind::Header);
  std::string text = byteOrderMark_;
  if (newHeader) {
    text += *Encode(std::string(wideStrings_ ? kHeaderVersion5 : kHeader) + lineEnd_);
    text += *blankLine;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& raw = i == replaceAt ? *valueLine : entries_[i].raw;
    text += raw;
    const bool more = i + 1 < entries_.size() || i == insertAfter || newSection;
    // A line is added after another only once that one has its line end.
    if (more && !EndsWithLineEnd(raw)) text += *blankLine;
    if (i == insertAfter) text += *valueLine;
  }
  if (newSection) {
    const bool endsBlank = entries_.empty() ? newHeader
                                            : entries_.back().kind == EntryKind::Other &&
                                                  Trim(Decode(entries_.back().raw)).empty();
    if (!endsBlank) text += *blankLine;
    // regedit takes the first line after a hex value that the end of the file
    // cut off as the end of that value, blank lines and comments aside: that
    // line is spent on it, so the section's name goes in twice.
    if (endsInsideValue_) text += *sectionLine;
    text += *sectionLine;
    text += *valueLine;
  }

  // The changed file is read again, and is only taken when it holds this value
  // as it will be read and every other value as before.
  Document reread = Parse(text);
  Readings before = ReadAll(entries_);
  Readings after = ReadAll(reread.entries_);
  const std::pair<std::string, std::string> ours{LowerAscii(key), LowerAscii(name)};
  auto written = after.find(ours);
  if (written == after.end() || !SameValue(written->second, AsRead(value))) return false;
  before.erase(ours);
  after.erase(written);
  if (before.size() != after.size()) return false;
  for (auto a = before.begin(), b = after.begin(); a != before.end(); ++a, ++b) {
    if (a->first != b->first || !SameValue(a->second, b->second)) return false;
  }
  *this = std::move(reread);
  return true;
}

std::optional<std::string> Document::Encode(const std::string& text) const {
  if (encoding_ == Encoding::Utf16Le) return text::Utf8ToUtf16Le(text);
  // Version 5 text is Unicode.
  if (wideStrings_ && !text::Utf8ToUtf16Le(text)) return std::nullopt;
  return text;
}

std::string Document::Decode(std::string_view raw) const {
  if (encoding_ == Encoding::Utf16Le) return text::Utf16LeToUtf8Lossy(raw);
  return std::string(raw);
}

bool Document::EndsWithLineEnd(std::string_view raw) const {
  if (encoding_ == Encoding::Utf16Le) {
    return raw.size() >= 2 && raw.size() % 2 == 0 && raw.back() == '\0' &&
           (raw[raw.size() - 2] == '\n' || raw[raw.size() - 2] == '\r');
  }
  return !raw.empty() && (raw.back() == '\n' || raw.back() == '\r');
}

std::optional<std::string> Document::ValueLine(std::string_view name,
                                               const StoredValue& value) const {
  StoredValue written = value;
  // In a wide file the string types' hex data is UTF-16LE.
  if (wideStrings_ && IsStringType(value.type) && !IsQuotableString(value)) {
    auto units = text::Utf8ToUtf16Le(
        std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    if (!units) return std::nullopt;
    written.data.assign(units->begin(), units->end());
  }
  return Encode(FormatValue(name, written, lineEnd_) + lineEnd_);
}

std::string FormatValue(std::string_view name, const StoredValue& value, std::string_view lineEnd) {
  std::string out;
  if (name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, name);
  }
  out += '=';

  if (value.type == TypeDword && value.data.size() == 4) {
    std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<std::uint32_t>(value.data[3]) << 24);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", number);
    out += "dword:";
    out += digits;
    return out;
  }
  if (IsQuotableString(value)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                       value.data.size() - 1));
    return out;
  }

  if (value.type == TypeBinary) {
    out += "hex:";
  } else {
    char type[16];
    std::snprintf(type, sizeof type, "hex(%x):", value.type);
    out += type;
  }
  std::size_t column = out.size();
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    char item[4];
    std::snprintf(item, sizeof item, i + 1 < value.data.size() ? "%02x," : "%02x",
                  static_cast<unsigned>(value.data[i]));
    std::string_view text(item);
    if (i > 0 && column + text.size() > kWrapColumn) {
      out += '\\';
      out += lineEnd;
      out += "  ";
      column = 2;
    }
    out += text;
    column += text.size();
  }
  return out;
}

std::string EmptyKeyText(std::string_view key) {
  return std::string(kHeader) + "\n\n[" + std::string(key) + "]\n";
}

}  // namespace tzv::regedit4
