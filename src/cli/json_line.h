// One JSON object on one line, built field by field, for --json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tzv::cli {

// `text` (the system's narrow text: see SystemTextToUtf8) as a JSON string,
// quotes included. Bytes that are not valid UTF-8 even then become U+FFFD,
// so the line stays valid JSON whatever a path holds.
std::string JsonString(std::string_view text);

class JsonLine {
 public:
  JsonLine& Field(std::string_view name, std::string_view text);
  JsonLine& Field(std::string_view name, const std::string& text) {
    return Field(name, std::string_view(text));
  }
  JsonLine& Field(std::string_view name, const char* text) {
    return Field(name, std::string_view(text));
  }
  // An empty optional is written as null.
  JsonLine& Field(std::string_view name, const std::optional<std::string>& text);
  JsonLine& Field(std::string_view name, std::uint64_t number);
  JsonLine& Field(std::string_view name, int number);
  JsonLine& Seconds(std::string_view name, double seconds);
  // A value already in JSON (an array, an object).
  JsonLine& Raw(std::string_view name, std::string_view json);

  // The object with its line end.
  std::string Line() const { return "{" + body_ + "}\n"; }
  // The object without line end, for nesting.
  std::string Object() const { return "{" + body_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string body_;
};

}  // namespace tzv::cli
