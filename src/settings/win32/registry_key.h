// The settings key on Windows: a key of the current user's registry, opened
// (or created) with read and write access and closed exactly once.
#pragma once

#include <windows.h>

#include <string>

#include "settings/settings_key.h"

namespace tzv {

class RegistryKey : public SettingsKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() override;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // RegQueryValueExA: the whole data, however long; nothing when the value is
  // missing or cannot be read.
  std::optional<StoredValue> Query(const std::string& name) override;
  // RegSetValueExA with exactly the given bytes.
  bool Set(const std::string& name, std::uint32_t type,
           std::span<const std::uint8_t> data) override;

 private:
  HKEY key_;
};

}  // namespace tzv
