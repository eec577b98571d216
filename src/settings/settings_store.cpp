#include "settings/settings_store.h"

#include <utility>
#include <vector>

namespace tzv {
namespace {

// A string read accepts these shapes only; anything else reads as empty.
bool IsAcceptedString(const StoredValue& value) {
  const std::vector<std::uint8_t>& data = value.data;
  if (data.empty() || data.back() != 0) return false;
  switch (value.type) {
    case TypeString:
    case TypeExpandString:
      return true;
    case TypeMultiString:
      // The list's end: an empty last string, unless the whole value is one NUL.
      return data.size() == 1 || data[data.size() - 2] == 0;
    default:
      return false;
  }
}

}  // namespace

SettingsStore::SettingsStore(std::string path) : SettingsStore(path, OpenUserKey(path)) {}

SettingsStore::SettingsStore(std::string path, std::unique_ptr<SettingsKey> key)
    : keyPath(std::move(path)), keyHandle(std::move(key)) {}

std::uint32_t SettingsStore::ReadDword(const std::string& name) {
  std::uint32_t result = kDwordDefault;
  if (!keyHandle) return result;
  std::optional<StoredValue> value = keyHandle->Query(name);
  // Data that does not fit reads as if it could not be read at all.
  if (!value || value->data.size() > sizeof result) return kDwordDefault;
  // The type is not looked at. Shorter data overwrites only the low-order bytes
  // of the preset, as a little-endian buffer would be filled.
  for (std::size_t i = 0; i < value->data.size(); ++i) {
    const unsigned shift = 8 * static_cast<unsigned>(i);
    result = (result & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value->data[i]) << shift);
  }
  return result;
}

std::string SettingsStore::ReadString(const std::string& name) {
  if (!keyHandle) return {};
  std::optional<StoredValue> value = keyHandle->Query(name);
  if (!value || value->data.size() > kStringBufferSize || !IsAcceptedString(*value)) return {};
  // Up to the first NUL: an expandable string comes back unexpanded, a list
  // gives its first string.
  const char* text = reinterpret_cast<const char*>(value->data.data());
  return std::string(text);
}

void SettingsStore::WriteDword(const std::string& name, std::uint32_t value) {
  if (!keyHandle) return;
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  keyHandle->Set(name, TypeDword, bytes);  // a failed write is dropped
}

void SettingsStore::WriteString(const std::string& name, const std::string& value) {
  if (!keyHandle) return;
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);  // the stored data always ends with its NUL
  keyHandle->Set(name, TypeString, bytes);
}

}  // namespace tzv
