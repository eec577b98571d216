#include "settings/linux/file_key.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "settings/linux/atomic_file.h"
#include "settings/linux/regedit4_format.h"

namespace tzv {
namespace {

constexpr std::string_view kSoftwarePrefix = "Software";

std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative setting is invalid by the XDG rules and is ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> HomeFolder() {
  if (auto home = AbsoluteFromEnvironment("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> ConfigHome() {
  if (auto config = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) return config;
  if (auto home = HomeFolder()) return *home / ".config";
  return std::nullopt;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The path's parts between backslashes; nothing when one of them could leave
// the configuration folder or is not a file name at all.
std::optional<std::vector<std::string>> SafeParts(std::string_view keyPath) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t slash = keyPath.find('\\');
    std::string_view part = keyPath.substr(0, slash);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    keyPath.remove_prefix(slash + 1);
  }
}

}  // namespace

FileKey::FileKey(std::filesystem::path file, std::string keyName)
    : file_(std::move(file)), lockFile_(LockFileFor(file_)), keyName_(std::move(keyName)) {}

std::optional<StoredValue> FileKey::Query(const std::string& name) {
  // No lock: files are only ever replaced whole, so any read sees one complete file.
  FileContents contents = ReadWholeFile(file_);
  if (contents.status != ReadStatus::Read) return std::nullopt;
  return regedit4::Document::Parse(contents.bytes).Find(keyName_, name);
}

bool FileKey::Set(const std::string& name, std::uint32_t type, std::span<const std::uint8_t> data) {
  FileLock lock(lockFile_);
  if (!lock.held()) return false;
  FileContents contents = ReadWholeFile(file_);
  if (contents.status == ReadStatus::Failed) return false;
  regedit4::Document document = regedit4::Document::Parse(contents.bytes);
  if (!document.Set(keyName_, name, StoredValue{type, {data.begin(), data.end()}})) return false;
  // A settings file that is a link to one kept elsewhere stays a link: the file
  // it leads to is the one replaced.
  std::filesystem::path target = file_;
  std::error_code error;
  if (std::filesystem::is_symlink(file_, error)) {
    target = std::filesystem::canonical(file_, error);
    if (error) return false;
  }
  return ReplaceFileAtomically(target, document.Serialise());
}

std::optional<std::filesystem::path> UserKeyFile(const std::string& keyPath) {
  auto parts = SafeParts(keyPath);
  if (!parts) return std::nullopt;
  if (parts->size() > 1 && EqualsIgnoringCase(parts->front(), kSoftwarePrefix)) {
    parts->erase(parts->begin());
  }
  auto file = ConfigHome();
  if (!file) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) *file /= (*parts)[i];
  *file /= parts->back() + ".reg";
  return file;
}

std::filesystem::path LockFileFor(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

std::unique_ptr<SettingsKey> OpenUserKey(const std::string& keyPath) {
  auto file = UserKeyFile(keyPath);
  if (!file) return nullptr;
  const std::string keyName = std::string(kUserRootName) + "\\" + keyPath;
  auto key = std::make_unique<FileKey>(*file, keyName);

  // Opening an existing key changes nothing on disk.
  struct stat info {};
  if (::stat(file->c_str(), &info) == 0) return key;
  if (errno != ENOENT) return nullptr;

  // Creating it: the folders, then the file with the empty key, unless another
  // instance was quicker.
  std::error_code ignored;
  std::filesystem::create_directories(file->parent_path(), ignored);
  FileLock lock(LockFileFor(*file));
  if (!lock.held()) return nullptr;
  FileContents contents = ReadWholeFile(*file);
  if (contents.status == ReadStatus::Read) return key;
  if (contents.status == ReadStatus::Failed) return nullptr;
  if (!ReplaceFileAtomically(*file, regedit4::EmptyKeyText(keyName))) return nullptr;
  return key;
}

}  // namespace tzv
