/*
 * Converts between narrow text and paths, keeping every byte.
 */
#include "update/system_path.h"

namespace tzv {

std::filesystem::path PathFromSystemText(const std::string& text) {
  return std::filesystem::path(text);
}

std::string SystemTextFromPath(const std::filesystem::path& path) {
  // POSIX paths are natively char, so nothing is re-encoded.
  return path.string();
}

}  // namespace tzv
