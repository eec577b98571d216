#include "station/patch_values.h"

#include <algorithm>
#include <memory>

namespace tzv::station {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

bool ParseValueLines(std::string_view contents, bool asText, std::vector<std::string>& lines,
                     std::string& error) {
  lines.clear();
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number);
    if (line.empty()) {
      error = where + " is empty: give one value a line";
      return false;
    }
    if (!asText && !HexBytes(line)) {
      error = where +
              " is no value of hex digits, two a byte (--patch-text takes a line's "
              "own bytes)";
      return false;
    }
    if (!lines.empty() && line.size() != lines.front().size()) {
      error = where + " has " + std::to_string(line.size()) + " characters, line 1 " +
              std::to_string(lines.front().size()) + ": every value must have one length";
      return false;
    }
    lines.emplace_back(line);
  }
  if (lines.empty()) error = "it holds no value";
  return !lines.empty();
}

PatchValue ListValue(const std::string& line, bool asText) {
  PatchValue value;
  value.text = line;
  if (asText) {
    value.bytes.assign(line.begin(), line.end());
  } else {
    value.bytes = HexBytes(line).value_or(std::vector<std::uint8_t>{});
  }
  return value;
}

PatchValue CounterValue(CounterForm form, std::uint64_t number, std::size_t width) {
  PatchValue value;
  value.text = std::to_string(number);
  if (form == CounterForm::Le32) {
    for (int shift = 0; shift < 32; shift += 8)
      value.bytes.push_back(static_cast<std::uint8_t>(number >> shift));
    return value;
  }
  if (value.text.size() < width) value.text.insert(0, width - value.text.size(), '0');
  value.bytes.assign(value.text.begin(), value.text.end());
  return value;
}

std::uint64_t CounterLimit(CounterForm form, std::size_t width) {
  if (form == CounterForm::Le32) return 0xFFFFFFFFull;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < width && i < 19; ++i) limit *= 10;
  return limit - 1;
}

std::string PatchRefusal(const std::vector<std::uint8_t>& image, std::uint64_t offset,
                         std::size_t width,
                         const std::optional<std::vector<std::uint8_t>>& expect) {
  if (offset >= image.size() || width > image.size() - offset) {
    return "a value of " + std::to_string(width) + " bytes at offset " + std::to_string(offset) +
           " does not fit in the image of " + std::to_string(image.size()) + " bytes";
  }
  if (!expect) return "";
  if (expect->size() != width) {
    return "--patch-expect has " + std::to_string(expect->size()) + " bytes, the values " +
           std::to_string(width) + ": give the placeholder the values replace";
  }
  const auto at = image.begin() + static_cast<std::ptrdiff_t>(offset);
  const std::vector<std::uint8_t> held(at, at + static_cast<std::ptrdiff_t>(width));
  if (held != *expect) {
    return "the image holds " + HexText(held) + " at offset " + std::to_string(offset) + ", not " +
           HexText(*expect) + " (--patch-expect): the value would overwrite other bytes";
  }
  return "";
}

ImageBytes Patched(const ImageBytes& image, std::uint64_t offset,
                   const std::vector<std::uint8_t>& value) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(*image);
  std::copy(value.begin(), value.end(), bytes->begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace tzv::station
