#include "recording/json_text.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tzv {
namespace {

std::uint32_t Hex4At(std::string_view text, std::size_t at) {
  std::uint32_t code = 0;
  std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
  return code;
}

// A character above U+007F as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// The escape at `at` (a backslash) inside a string of the library's ASCII
// text, as the lines spell it; returns the length it took. With `replaced`,
// the text held bytes that were no UTF-8, and each "\ufffd" stands for one.
std::size_t Escape(std::string_view dumped, std::size_t at, bool replaced, std::string& out) {
  const char kind = dumped[at + 1];
  if (kind == 'b' || kind == 'f') {
    out += kind == 'b' ? "\\u0008" : "\\u000c";
    return 2;
  }
  if (kind != 'u') {
    out.append(dumped.substr(at, 2));
    return 2;
  }
  std::uint32_t code = Hex4At(dumped, at + 2);
  std::size_t length = 6;
  if (code >= 0xD800 && code < 0xDC00) {  // the library writes a pair for what is above U+FFFF
    code = 0x10000 + ((code - 0xD800) << 10) + (Hex4At(dumped, at + 8) - 0xDC00);
    length = 12;
  }
  // Characters stay UTF-8; the escape of a byte that was none stays as it is.
  if (code >= 0x80 && (code != 0xFFFD || !replaced)) {
    AppendUtf8(out, code);
  } else {
    out.append(dumped.substr(at, length));
  }
  return length;
}

// A number outside a string: whole numbers as the library wrote them,
// fractions with three decimals.
std::size_t Number(std::string_view dumped, std::size_t at, std::string& out) {
  std::size_t end = dumped.find_first_not_of("0123456789+-.eE", at);
  if (end == std::string_view::npos) end = dumped.size();
  const std::string_view number = dumped.substr(at, end - at);
  if (number.find_first_of(".eE") == std::string_view::npos) {
    out.append(number);
  } else {
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
  }
  return end - at;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& value) {
  // ASCII with escapes: the library's own check of the UTF-8 (and its
  // \ufffd for what is not) and escapes of every control byte and DEL. The
  // pass below turns the escapes of characters back into their UTF-8.
  using Errors = nlohmann::ordered_json::error_handler_t;
  const std::string dumped = value.dump(-1, ' ', true, Errors::replace);
  // Whether a "\ufffd" stands for a byte that was no UTF-8 or for the
  // character itself: the text without the bytes that were none tells.
  const bool replaced = dumped.find("\\ufffd") != std::string::npos &&
                        value.dump(-1, ' ', true, Errors::ignore) != dumped;
  std::string out;
  out.reserve(dumped.size());
  bool inString = false;
  for (std::size_t at = 0; at < dumped.size();) {
    const char c = dumped[at];
    if (inString && c == '\\') {
      at += Escape(dumped, at, replaced, out);
    } else if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
      at += Number(dumped, at, out);
    } else {
      if (c == '"') inString = !inString;
      out += c;
      ++at;
    }
  }
  return out;
}

}  // namespace tzv
