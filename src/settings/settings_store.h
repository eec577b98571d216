// The per-user settings: the chosen firmware kind and the last image of each
// kind. Reads fall back to fixed defaults and failed writes are dropped; the
// store never reports a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "settings/settings_key.h"

namespace tzv {

inline constexpr const char* kSettingsKeyPath = "Software\\Corvane\\Tarvik Zoriv Voredir V2";
inline constexpr const char* kFirmwareValue = "Firmware";
inline constexpr const char* kLoaderPathValue = "loader_Path";
inline constexpr const char* kAppPathValue = "app_Path";

inline constexpr std::uint32_t kDwordDefault = 0xFFFFFFFF;
inline constexpr std::size_t kStringBufferSize = 1024;

class SettingsStore {
 public:
  // Opens or creates the key; stays keyless when neither works.
  explicit SettingsStore(std::string keyPath);
  // Over a key opened elsewhere (null: keyless).
  SettingsStore(std::string keyPath, std::unique_ptr<SettingsKey> key);

  std::uint32_t ReadDword(const std::string& name);
  std::string ReadString(const std::string& name);
  void WriteDword(const std::string& name, std::uint32_t value);
  void WriteString(const std::string& name, const std::string& value);

  const std::string& path() const { return keyPath; }
  bool hasKey() const { return keyHandle != nullptr; }

 private:
  std::string keyPath;
  std::unique_ptr<SettingsKey> keyHandle;
};

}  // namespace tzv
