// One JSON value as the tool's JSON Lines write it (--json, --record): no
// spaces, fields in the order given, UTF-8 kept as it is, and the same bytes
// for the same value in every version, so scripts that compare lines keep
// working.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tzv {

// The value's JSON text. Control bytes and DEL are escaped as \u00XX (the
// short \n, \r, \t, \", \\ kept), a byte that is not valid UTF-8 becomes the
// escape \ufffd, and a fraction has three decimals: the seconds of a run,
// to the millisecond.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace tzv
