// JSON Lines as tzv-flash writes them (--json on standard output, a station's
// --log), read as a script reads them: each line parsed, each fact found by
// its field, whatever the order of the fields or the spacing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace tzv::testing {

using Json = nlohmann::json;

// Each line of `text`, parsed; a line that is no JSON object fails the test
// and is left out.
inline std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    lines.push_back(std::move(parsed));
  }
  return lines;
}

// The lines of `text` that are whole JSON objects: a line that a process
// still writing, or killed, left cut short is passed by.
inline std::vector<Json> WholeJsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The lines of `text` whose "event" is `event`, in their order.
inline std::vector<Json> Events(const std::string& text, const std::string& event) {
  std::vector<Json> events;
  for (Json& line : JsonLines(text)) {
    if (line.value("event", "") == event) events.push_back(std::move(line));
  }
  return events;
}

// Whether `object` has every field of `fields`, each with its value.
inline bool HasFields(const Json& object, const Json& fields) {
  if (!object.is_object()) return false;
  for (const auto& [name, value] : fields.items()) {
    const auto found = object.find(name);
    if (found == object.end() || *found != value) return false;
  }
  return true;
}

// How many of `lines` have every field of `fields`.
inline std::size_t CountWith(const std::vector<Json>& lines, const Json& fields) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const Json& line) { return HasFields(line, fields); }));
}

// Whether one of `lines` has every field of `fields`.
inline bool AnyWith(const std::vector<Json>& lines, const Json& fields) {
  return CountWith(lines, fields) > 0;
}

}  // namespace tzv::testing
