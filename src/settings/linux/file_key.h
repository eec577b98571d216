// The settings key on Linux: a registry export text file (REGEDIT4 when the
// tool creates it; a version 5 export serves as well) below the user's
// configuration folder, holding the one key as a section. Every write goes to
// disk at once, atomically and under a lock shared with other instances.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings_key.h"

namespace tzv {

inline constexpr const char* kUserRootName = "HKEY_CURRENT_USER";

class FileKey : public SettingsKey {
 public:
  // `file` holds the key named `keyName` ("HKEY_CURRENT_USER\Software\...").
  FileKey(std::filesystem::path file, std::string keyName);

  // Reads the file afresh each time; nothing when it cannot be read.
  std::optional<StoredValue> Query(const std::string& name) override;
  // Under the lock: re-reads the file, changes the one value, replaces the
  // file (through a symbolic link: the file it leads to). Refuses when the file
  // exists but cannot be read, so what another instance or a person wrote is
  // never lost.
  bool Set(const std::string& name, std::uint32_t type,
           std::span<const std::uint8_t> data) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path lockFile_;
  std::string keyName_;
};

// The file of the user key `keyPath`: below $XDG_CONFIG_HOME (~/.config when
// that is unset, empty or relative), the folders and the file named by the
// path after "Software\", the last with ".reg" added. Nothing when there is no
// home folder or the path names no safe file.
std::optional<std::filesystem::path> UserKeyFile(const std::string& keyPath);

std::filesystem::path LockFileFor(const std::filesystem::path& file);

}  // namespace tzv
