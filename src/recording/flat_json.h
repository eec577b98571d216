// The one JSON shape a recording's line may have: an object of strings,
// whole numbers, true, false and null, never nested. Any other text is
// refused with what is wrong, in words an error line can show.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tzv {

// The object, or nothing with `error` set. Never throws.
std::optional<nlohmann::json> ParseFlatObject(std::string_view line, std::string& error);

// A text of the file as an error line may show it: control bytes as \xNN,
// at most 40 bytes, so a hostile file cannot forge lines or drive a terminal.
std::string ShownInError(std::string_view text);

// The text between double quotes.
std::string Quoted(std::string_view text);

}  // namespace tzv
