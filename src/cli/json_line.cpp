#include "cli/json_line.h"

#include <cmath>

#include "cli/system_text.h"
#include "recording/json_text.h"

namespace tzv::cli {

std::string JsonString(std::string_view systemText) {
  return JsonText(SystemTextToUtf8(systemText));
}

nlohmann::ordered_json& JsonLine::At(std::string_view name) {
  return object_[SystemTextToUtf8(name)];
}

JsonLine& JsonLine::Field(std::string_view name, std::string_view text) {
  At(name) = SystemTextToUtf8(text);
  return *this;
}

JsonLine& JsonLine::Field(std::string_view name, const std::optional<std::string>& text) {
  if (!text) return Null(name);
  return Field(name, std::string_view(*text));
}

JsonLine& JsonLine::Field(std::string_view name, std::uint64_t number) {
  At(name) = number;
  return *this;
}

JsonLine& JsonLine::Field(std::string_view name, int number) {
  At(name) = number;
  return *this;
}

JsonLine& JsonLine::Null(std::string_view name) {
  At(name) = nullptr;
  return *this;
}

JsonLine& JsonLine::Seconds(std::string_view name, double seconds) {
  // Written with three decimals (JsonText): a fraction even when whole.
  At(name) = seconds < 0 ? 0.0 : seconds;
  return *this;
}

JsonLine& JsonLine::Decimal(std::string_view name, double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  At(name) = std::round(value * scale) / scale;
  return *this;
}

JsonLine& JsonLine::Objects(std::string_view name, const std::vector<JsonLine>& objects) {
  nlohmann::ordered_json& array = At(name) = nlohmann::ordered_json::array();
  for (const JsonLine& object : objects) array.push_back(object.object_);
  return *this;
}

std::string JsonLine::Line() const {
  return JsonText(object_) + '\n';
}

}  // namespace tzv::cli
