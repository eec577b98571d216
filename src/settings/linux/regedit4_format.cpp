#include "settings/linux/regedit4_format.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "settings/linux/text_encoding.h"

namespace tzv::regedit4 {
namespace {

// Lines of a continued hex value are kept within this many columns.
constexpr std::size_t kWrapColumn = 77;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

struct PhysicalLine {
  std::string_view raw;      // in the file's encoding, with its line end
  std::string_view content;  // the text without its line end
  std::string_view lineEnd;  // the line end as text: "\n", "\r\n", "\r" or none
  bool decoded = true;       // false: the bytes are not valid in the file's encoding
};

std::uint32_t UnitAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8);
}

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
  PhysicalLine NextBytes() {
    PhysicalLine line;
    std::size_t end = text_.find_first_of("\r\n", position_);
    std::size_t next = text_.size();
    if (end != std::string_view::npos) {
      next = end + 1;
      if (text_[end] == '\r' && next < text_.size() && text_[next] == '\n') ++next;
      line.lineEnd = text_.substr(end, next - end);
    } else {
      end = text_.size();
    }
    line.raw = text_.substr(position_, next - position_);
    line.content = text_.substr(position_, end - position_);
    position_ = next;
    return line;
  }

  PhysicalLine NextUtf16Le() {
    PhysicalLine line;
    std::size_t end = position_;
    while (end + 1 < text_.size() && UnitAt(text_, end) != '\r' && UnitAt(text_, end) != '\n') {
      end += 2;
    }
    std::size_t next = text_.size();
    if (end + 1 < text_.size()) {
      next = end + 2;
      const bool crlf =
          UnitAt(text_, end) == '\r' && next + 1 < text_.size() && UnitAt(text_, next) == '\n';
      if (crlf) next += 2;
      line.lineEnd = UnitAt(text_, end) == '\n' ? "\n" : (crlf ? "\r\n" : "\r");
    } else {
      end = text_.size();
    }
    std::string_view units = text_.substr(position_, end - position_);
    std::optional<std::string> content = text::Utf16LeToUtf8(units);
    line.decoded = content.has_value();
    content_ = content ? std::move(*content) : text::Utf16LeToUtf8Lossy(units);
    line.content = content_;
    line.raw = text_.substr(position_, next - position_);
    position_ = next;
    return line;
  }

  std::string_view text_;
  bool utf16Le_;
  std::size_t position_ = 0;
  std::string content_;  // the last UTF-16LE line's text
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Nothing but blanks, then the end of the line or a comment.
bool EndsHere(std::string_view s) {
  s = SkipBlanks(s);
  return s.empty() || s.front() == ';';
}

std::string_view Trim(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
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

std::size_t HexDigitRun(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && HexDigit(s[n]) >= 0) ++n;
  return n;
}

// A quoted text starting at s[pos] == '"', with regedit's escapes \\, \", \n
// and \r. A "\0" makes the text unreadable, as regedit refuses it. Any other
// backslash stands for itself, as in a hand-written Windows path.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '\\' && pos + 1 < s.size()) {
      char escaped = s[pos + 1];
      if (escaped == '0') return false;
      if (escaped == '\\' || escaped == '"' || escaped == 'n' || escaped == 'r') {
        out += escaped == 'n' ? '\n' : (escaped == 'r' ? '\r' : escaped);
        pos += 2;
        continue;
      }
    }
    ++pos;
    if (c == '"') return true;
    out += c;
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
  std::size_t pos = line.size() - SkipBlanks(line).size();
  if (pos < line.size() && line[pos] == '@') {
    ++pos;
  } else if (!ParseQuoted(line, pos, start.name)) {
    return std::nullopt;
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  start.dataOffset = pos;
  return start;
}

// [key name], where the name runs to the last ']' and whatever follows that is
// ignored, as regedit does; "[ name]" is no section.
std::optional<std::string_view> ParseSection(std::string_view line) {
  line = SkipBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  if (!line.empty() && IsBlank(line.front())) return std::nullopt;
  std::size_t close = line.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(0, close);
}

enum class HexLine { Complete, Continues, Invalid };

// The comma-separated bytes of one line of hex data. A backslash where the next
// byte would be (after a comma, or first) continues the value on the next line;
// a comment may follow the data or the backslash.
HexLine ParseHexItems(std::string_view s, std::vector<std::uint8_t>& out) {
  while (true) {
    s = SkipBlanks(s);
    if (EndsHere(s)) return HexLine::Complete;
    if (s.front() == '\\') return EndsHere(s.substr(1)) ? HexLine::Continues : HexLine::Invalid;
    std::size_t digits = HexDigitRun(s);
    auto byte = ParseHexNumber(s.substr(0, digits), 2);
    if (!byte) return HexLine::Invalid;
    out.push_back(static_cast<std::uint8_t>(*byte));
    s = SkipBlanks(s.substr(digits));
    if (EndsHere(s)) return HexLine::Complete;
    if (s.front() != ',') return HexLine::Invalid;
    s.remove_prefix(1);
  }
}

bool IsStringType(std::uint32_t type) {
  return type == TypeString || type == TypeExpandString || type == TypeMultiString;
}

// String-typed hex data as regedit stores it: with a final NUL added where it
// has none, and in a wide file converted from UTF-16LE to the store's text.
std::optional<std::vector<std::uint8_t>> StringData(std::vector<std::uint8_t> bytes, bool wide) {
  if (!wide) {
    if (!bytes.empty() && bytes.back() != 0) bytes.push_back(0);
    return bytes;
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  if (!bytes.empty() && (bytes[bytes.size() - 2] != 0 || bytes.back() != 0)) {
    bytes.insert(bytes.end(), {0, 0});
  }
  auto text = text::Utf16LeToUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// "hex:" or "hex(N):"; the type and where the bytes start.
std::optional<std::pair<std::uint32_t, std::size_t>> ParseHexType(std::string_view data) {
  if (!StartsWithIgnoringCase(data, "hex")) return std::nullopt;
  std::size_t pos = 3;
  std::uint32_t type = TypeBinary;
  if (pos < data.size() && data[pos] == '(') {
    std::size_t close = data.find(')', pos);
    if (close == std::string_view::npos) return std::nullopt;
    auto number = ParseHexNumber(data.substr(pos + 1, close - pos - 1), 8);
    if (!number) return std::nullopt;
    type = *number;
    pos = close + 1;
  }
  if (pos >= data.size() || data[pos] != ':') return std::nullopt;
  return std::pair{type, pos + 1};
}

// Fills the kind and the value of `entry` from one-line data (a string, a
// dword or a deletion); false when the data is none of these.
bool ParseOneLineData(std::string_view data, Entry& entry) {
  if (!data.empty() && data.front() == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!ParseQuoted(data, pos, text) || !EndsHere(data.substr(pos))) return false;
    entry.kind = EntryKind::Value;
    entry.value.type = TypeString;
    entry.value.data.assign(text.begin(), text.end());
    entry.value.data.push_back(0);
    return true;
  }
  if (!data.empty() && data.front() == '-') {
    if (!EndsHere(data.substr(1))) return false;
    entry.kind = EntryKind::Deletion;
    return true;
  }
  if (StartsWithIgnoringCase(data, "dword:")) {
    data = SkipBlanks(data.substr(6));
    std::size_t digits = HexDigitRun(data);
    auto number = ParseHexNumber(data.substr(0, digits), 8);
    if (!number || !EndsHere(data.substr(digits))) return false;
    entry.kind = EntryKind::Value;
    entry.value.type = TypeDword;
    entry.value.data = {static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                        static_cast<std::uint8_t>(*number >> 16),
                        static_cast<std::uint8_t>(*number >> 24)};
    return true;
  }
  return false;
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
  // Appended piece by piece: GCC 12 at -O3 takes "[" + std::string(...) for an
  // overlapping copy (-Wrestrict).
  std::string section = "[";
  section.append(key).append("]").append(lineEnd_);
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
