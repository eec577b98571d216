// One per-user settings key holding typed values, as the registry holds them.
// The store reads and writes through it; each platform provides one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tzv {

// Value types, numbered as the registry numbers them.
enum ValueType : std::uint32_t {
  TypeNone = 0,
  TypeString = 1,        // REG_SZ
  TypeExpandString = 2,  // REG_EXPAND_SZ
  TypeBinary = 3,        // REG_BINARY
  TypeDword = 4,         // REG_DWORD
  TypeMultiString = 7,   // REG_MULTI_SZ
};

struct StoredValue {
  std::uint32_t type = TypeNone;
  std::vector<std::uint8_t> data;  // exactly the stored bytes
};

class SettingsKey {
 public:
  virtual ~SettingsKey() = default;
  // The value as stored, or nothing when there is none or it cannot be read.
  virtual std::optional<StoredValue> Query(const std::string& name) = 0;
  // Stores the value at once; false when it could not be stored.
  virtual bool Set(const std::string& name, std::uint32_t type,
                   std::span<const std::uint8_t> data) = 0;
};

// Opens, or creates, the key at `keyPath` below the current user's root
// ("Software\Corvane\Tarvik Zoriv Voredir V2"). Null when neither works.
std::unique_ptr<SettingsKey> OpenUserKey(const std::string& keyPath);

}  // namespace tzv
