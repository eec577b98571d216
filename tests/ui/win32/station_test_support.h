// What the station window tests share: a folder of their own, the log's
// lines, and the tiles' texts.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/win32/station_window.h"
#include "ui/win32/win32_test_support.h"

namespace tzv {

inline std::vector<std::string> LinesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The log's records with `status` ("success", "interrupted", ...), each read
// as JSON; a line still being written is passed by.
inline std::vector<nlohmann::json> RecordsWith(const std::filesystem::path& log,
                                               const std::string& status) {
  std::vector<nlohmann::json> found;
  for (const std::string& line : LinesOf(log)) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("status", "") == status) {
      found.push_back(std::move(record));
    }
  }
  return found;
}

// The port a record is for.
inline std::string PortOf(const nlohmann::json& record) {
  const nlohmann::json port = record.value("port", nlohmann::json());
  return port.is_string() ? port.get<std::string>() : std::string();
}

struct TileWindows {
  std::vector<HWND> tiles;
};

inline BOOL CALLBACK CollectTile(HWND child, LPARAM context) {
  const int id = GetDlgCtrlID(child);
  if (id >= IDC_STATION_FIRST_TILE && id < IDC_STATION_FIRST_TILE + 1000) {
    auto& found = reinterpret_cast<TileWindows*>(context)->tiles;
    const auto index = static_cast<std::size_t>(id - IDC_STATION_FIRST_TILE);
    if (found.size() <= index) found.resize(index + 1);
    found[index] = child;
  }
  return TRUE;
}

// The tiles of a station window (of this process or another), in order.
inline std::vector<HWND> TilesOf(HWND window) {
  TileWindows found;
  EnumChildWindows(window, &CollectTile, reinterpret_cast<LPARAM>(&found));
  return found.tiles;
}

// Each tile's text: "PORT: WORD: words".
inline std::vector<std::string> TileTexts(HWND window) {
  std::vector<std::string> texts;
  for (HWND tile : TilesOf(window)) texts.push_back(tile ? Text(tile) : std::string());
  return texts;
}

// The ports whose tile shows `word`.
inline std::vector<std::string> PortsShowing(HWND window, const std::string& word) {
  std::vector<std::string> ports;
  for (const std::string& text : TileTexts(window)) {
    const std::size_t at = text.find(": " + word + ": ");
    if (at != std::string::npos) ports.push_back(text.substr(0, at));
  }
  return ports;
}

}  // namespace tzv
