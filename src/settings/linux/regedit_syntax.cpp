#include "settings/linux/regedit_syntax.h"

#include "settings/linux/text_encoding.h"

namespace tzv::regedit4::syntax {
namespace {

std::uint32_t UnitAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

}  // namespace

PhysicalLine LineReader::NextBytes() {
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

PhysicalLine LineReader::NextUtf16Le() {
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

}  // namespace tzv::regedit4::syntax
