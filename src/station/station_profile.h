// A station's profile: the conf file of the station's service (one
// NAME=value a line, as systemd's EnvironmentFile= reads it), which fixes
// what a shift writes and where its records go: KIND, IMAGE, SHA256, PORTS
// and LOG.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tzv::station {

struct StationProfile {
  std::map<std::string, std::string> values;  // by name, as the file sets them
  std::string sha256;                         // of the file's bytes as they were read
};

// The most a profile may hold: a few lines of settings.
inline constexpr std::size_t kMostProfileBytes = 64 * 1024;

// The values of `text`: blank lines and lines starting with # or ; are left
// out; NAME=value with blanks around either trimmed and one pair of quotes
// around the value taken off; a name set twice keeps its last value. False,
// with the line's number and what is wrong in `error`, for a line that is no
// NAME=value or that would go on the next line (a trailing backslash).
bool ParseStationProfile(std::string_view text, StationProfile& profile, std::string& error);

// Reads the regular file at `path` and parses it. False with the reason.
bool ReadStationProfile(const std::string& path, StationProfile& profile, std::string& error);

}  // namespace tzv::station
