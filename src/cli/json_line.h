// One JSON object on one line, built field by field, for --json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  JsonLine& Null(std::string_view name);
  JsonLine& Seconds(std::string_view name, double seconds);
  // A number rounded to `decimals` places (a percentage: 1).
  JsonLine& Decimal(std::string_view name, double value, int decimals);
  // An array of objects.
  JsonLine& Objects(std::string_view name, const std::vector<JsonLine>& objects);

  // The object with its line end.
  std::string Line() const;

 private:
  nlohmann::ordered_json& At(std::string_view name);
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace tzv::cli
