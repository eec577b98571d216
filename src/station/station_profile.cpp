/*
 * Reads a profile of NAME=value lines into a map and fingerprints the file it came from.
 * ReadStationProfile loads the bytes once, then hashes and parses that same copy, so the digest
 * belongs to the text parsed. Parsing stops at the first bad line with its number in `error`, and
 * values from the lines before it stay in the profile.
 */
#include "station/station_profile.h"

#include "update/memory_image.h"
#include "update/sha256.h"

namespace tzv::station {
namespace {

// Blanks as the conf file knows them: ASCII, whatever the locale says.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

bool NameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool ParseStationProfile(std::string_view text, StationProfile& profile, std::string& error) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.back() == '\\') {
      error = where + "a value that goes on to the next line is not read here: put it on one line";
      return false;
    }
    const std::size_t equals = line.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? std::string_view() : Trimmed(line.substr(0, equals));
    // An empty name, which also stands for a missing '=', fails here, so `equals` is a real
    // position once this check has passed.
    bool named = !name.empty() && !(name.front() >= '0' && name.front() <= '9');
    for (const char c : name) named = named && NameCharacter(c);
    if (!named) {
      error = where + "not NAME=value";
      return false;
    }
    std::string_view value = Trimmed(line.substr(equals + 1));
    // Blanks inside the quotes survive because trimming came first. The size check keeps a lone
    // quote mark, which is its own first and last character, as the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A name given twice keeps its last value.
    profile.values[std::string(name)] = std::string(value);
  }
  return true;
}

bool ReadStationProfile(const std::string& path, StationProfile& profile, std::string& error) {
  // Read as an image is: a regular file only, never waiting on what the
  // path names.
  const ImageBytes bytes = ReadImageIntoMemory(path, kMostProfileBytes, error);
  if (!bytes) return false;
  // Hashes the raw bytes, so even a changed comment gives another digest.
  Sha256 hash;
  hash.Update(*bytes);
  profile.sha256 = hash.HexDigest();
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return ParseStationProfile(text, profile, error);
}

}  // namespace tzv::station
