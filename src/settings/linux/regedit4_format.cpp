#include "settings/linux/regedit4_format.h"

#include <cstdint>
#include <cstdio>

namespace tzv::regedit4 {
namespace {

// Lines of a continued hex value are kept within this many columns.
constexpr std::size_t kWrapColumn = 77;

struct PhysicalLine {
  std::string_view raw;      // with its line end
  std::string_view content;  // without "\n" or "\r\n"
};

std::vector<PhysicalLine> SplitLines(std::string_view text) {
  std::vector<PhysicalLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view raw = text.substr(start, next - start);
    std::string_view content = raw;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    lines.push_back({raw, content});
    start = next;
  }
  return lines;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : s) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    number = (number << 4) | static_cast<std::uint32_t>(digit);
  }
  return number;
}

// A quoted text starting at s[pos] == '"'. Only \\ and \" are escapes; any
// other backslash stands for itself, as in a hand-written Windows path.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
      out += s[pos + 1];
      pos += 2;
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
      ++pos;
    }
  }
  return false;
}

// The value name and where its data starts, for a line of the form name=data.
struct ValueStart {
  std::string name;
  std::size_t dataOffset = 0;
};

std::optional<ValueStart> ParseValueStart(std::string_view line) {
  ValueStart start;
  std::size_t pos = line.size() - TrimLeft(line).size();
  if (pos < line.size() && line[pos] == '@') {
    ++pos;
  } else if (!ParseQuoted(line, pos, start.name)) {
    return std::nullopt;
  }
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  start.dataOffset = pos;
  return start;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view list) {
  std::vector<std::uint8_t> bytes;
  list = Trim(list);
  if (list.empty()) return bytes;
  while (true) {
    std::size_t comma = list.find(',');
    auto byte = ParseHexNumber(Trim(list.substr(0, comma)), 2);
    if (!byte) return std::nullopt;  // also an empty item, as after a trailing comma
    bytes.push_back(static_cast<std::uint8_t>(*byte));
    if (comma == std::string_view::npos) return bytes;
    list.remove_prefix(comma + 1);
  }
}

// Fills the kind and the value of `entry` from the data part of its line; false
// when the data is not in any form the format knows.
bool ParseData(std::string_view data, Entry& entry) {
  if (!data.empty() && data.front() == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!ParseQuoted(data, pos, text) || !Trim(data.substr(pos)).empty()) return false;
    entry.kind = EntryKind::Value;
    entry.value.type = TypeString;
    entry.value.data.assign(text.begin(), text.end());
    entry.value.data.push_back(0);
    return true;
  }
  if (Trim(data) == "-") {
    entry.kind = EntryKind::Deletion;
    return true;
  }
  if (StartsWithIgnoringCase(data, "dword:")) {
    auto number = ParseHexNumber(Trim(data.substr(6)), 8);
    if (!number) return false;
    entry.kind = EntryKind::Value;
    entry.value.type = TypeDword;
    entry.value.data = {static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                        static_cast<std::uint8_t>(*number >> 16),
                        static_cast<std::uint8_t>(*number >> 24)};
    return true;
  }
  if (!StartsWithIgnoringCase(data, "hex")) return false;
  data.remove_prefix(3);
  std::uint32_t type = TypeBinary;
  if (!data.empty() && data.front() == '(') {
    std::size_t close = data.find(')');
    if (close == std::string_view::npos) return false;
    auto number = ParseHexNumber(data.substr(1, close - 1), 8);
    if (!number) return false;
    type = *number;
    data.remove_prefix(close + 1);
  }
  if (data.empty() || data.front() != ':') return false;
  auto bytes = ParseHexBytes(data.substr(1));
  if (!bytes) return false;
  entry.kind = EntryKind::Value;
  entry.value.type = type;
  entry.value.data = std::move(*bytes);
  return true;
}

bool EndsWithContinuation(std::string_view logical) {
  std::string_view trimmed = TrimRight(logical);
  return !trimmed.empty() && trimmed.back() == '\\';
}

Entry Line(EntryKind kind, std::string raw) {
  Entry entry;
  entry.kind = kind;
  entry.raw = std::move(raw);
  return entry;
}

bool IsBlank(const Entry& entry) {
  return entry.kind == EntryKind::Other && Trim(entry.raw).empty();
}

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

}  // namespace

Document Document::Parse(std::string_view text) {
  Document doc;
  std::vector<PhysicalLine> lines = SplitLines(text);
  if (!lines.empty() && lines[0].raw.ends_with("\r\n")) doc.lineEnd_ = "\r\n";

  for (std::size_t i = 0; i < lines.size(); ++i) {
    Entry entry;
    entry.raw = lines[i].raw;
    std::string_view content = lines[i].content;
    std::string_view trimmed = Trim(content);

    if (i == 0 && trimmed == kHeader) {
      entry.kind = EntryKind::Header;
    } else if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      entry.kind = EntryKind::Section;
      entry.section = trimmed.substr(1, trimmed.size() - 2);
    } else if (auto start = ParseValueStart(content)) {
      std::string logical(content);
      bool cutOff = false;
      // Only hex data continues onto the next line; a backslash ending any
      // other line is part of that line.
      if (StartsWithIgnoringCase(content.substr(start->dataOffset), "hex")) {
        while (EndsWithContinuation(logical)) {
          logical.resize(TrimRight(logical).size() - 1);
          if (i + 1 >= lines.size()) {
            cutOff = true;
            break;
          }
          ++i;
          entry.raw += lines[i].raw;
          logical += TrimLeft(lines[i].content);
        }
      }
      entry.name = std::move(start->name);
      // A value cut off by the end of the file is not read: its data is incomplete.
      if (cutOff || !ParseData(std::string_view(logical).substr(start->dataOffset), entry)) {
        entry.kind = EntryKind::Other;
        entry.name.clear();
        entry.value = {};
      }
    }
    doc.entries_.push_back(std::move(entry));
  }
  return doc;
}

std::string Document::Serialise() const {
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    out += entry.raw;
    if (i + 1 == entries_.size()) break;
    if (!entry.raw.ends_with('\n')) out += lineEnd_;
  }
  return out;
}

std::optional<StoredValue> Document::Find(std::string_view key, std::string_view name) const {
  std::optional<StoredValue> found;
  bool inKey = false;
  for (const Entry& entry : entries_) {
    if (entry.kind == EntryKind::Section) {
      inKey = EqualsIgnoringCase(entry.section, key);
    } else if (inKey && EqualsIgnoringCase(entry.name, name)) {
      if (entry.kind == EntryKind::Value) found = entry.value;
      if (entry.kind == EntryKind::Deletion) found.reset();
    }
  }
  return found;
}

bool Document::Set(std::string_view key, std::string_view name, const StoredValue& value) {
  if (!FitsOnOneLine(name) || !FitsOnOneLine(key)) return false;

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastMatch = kNone;
  std::size_t endOfKey = kNone;  // the last line of the key's last section so far
  bool inKey = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.kind == EntryKind::Section) {
      inKey = EqualsIgnoringCase(entry.section, key);
      if (inKey) endOfKey = i;
    } else if (inKey && (entry.kind == EntryKind::Value || entry.kind == EntryKind::Deletion)) {
      endOfKey = i;
      if (EqualsIgnoringCase(entry.name, name)) lastMatch = i;
    }
  }

  Entry line;
  line.kind = EntryKind::Value;
  line.raw = FormatValue(name, value, lineEnd_) + lineEnd_;
  line.name = name;
  line.value = value;

  if (lastMatch != kNone) {
    entries_[lastMatch] = std::move(line);
    return true;
  }
  if (endOfKey != kNone) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(endOfKey + 1), std::move(line));
    return true;
  }

  if (entries_.empty() || entries_.front().kind != EntryKind::Header) {
    entries_.insert(entries_.begin(), {Line(EntryKind::Header, std::string(kHeader) + lineEnd_),
                                       Line(EntryKind::Other, lineEnd_)});
  }
  // The empty line also ends a hex value whose continuation the end of the
  // file cut off, so the new section is not read as part of it.
  if (!IsBlank(entries_.back())) entries_.push_back(Line(EntryKind::Other, lineEnd_));
  Entry section = Line(EntryKind::Section, "[" + std::string(key) + "]" + lineEnd_);
  section.section = key;
  entries_.push_back(std::move(section));
  entries_.push_back(std::move(line));
  return true;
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
