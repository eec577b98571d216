#include "settings/win32/registry_key.h"

#include <limits>
#include <vector>

namespace tzv {

RegistryKey::~RegistryKey() {
  RegCloseKey(key_);
}

std::optional<StoredValue> RegistryKey::Query(const std::string& name) {
  // The value may change between asking its size and reading it: ask again
  // while it keeps growing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    StoredValue value;
    value.data.resize(size);
    LONG result = RegQueryValueExA(key_, name.c_str(), nullptr, &type,
                                   size == 0 ? nullptr : value.data.data(), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return std::nullopt;
    value.data.resize(size);
    value.type = type;
    return value;
  }
  return std::nullopt;
}

bool RegistryKey::Set(const std::string& name, std::uint32_t type,
                      std::span<const std::uint8_t> data) {
  if (static_cast<std::uint64_t>(data.size()) > std::numeric_limits<DWORD>::max()) return false;
  return RegSetValueExA(key_, name.c_str(), 0, type, data.data(),
                        static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

std::unique_ptr<SettingsKey> OpenUserKey(const std::string& keyPath) {
  constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, kAccess, &key) == ERROR_SUCCESS) {
    return std::make_unique<RegistryKey>(key);
  }
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      kAccess, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    return std::make_unique<RegistryKey>(key);
  }
  return nullptr;
}

}  // namespace tzv
