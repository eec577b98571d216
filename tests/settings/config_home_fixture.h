// Each test gets a fresh, empty configuration folder as $XDG_CONFIG_HOME, and
// helpers to write and read the settings file by hand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tzv {

inline const std::string kKeySection =
    "[HKEY_CURRENT_USER\\Software\\Corvane\\Tarvik Zoriv Voredir V2]";

// A whole settings file: the header, the program's key and then `body`.
inline std::string KeyFile(std::string_view body) {
  return "REGEDIT4\n\n" + kKeySection + "\n" + std::string(body);
}

class ConfigHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tzv-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }

  void TearDown() override {
    // Undo whatever a test took away, so everything can be removed.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path Folder() const { return root_ / "Corvane"; }
  std::filesystem::path SettingsFile() const { return Folder() / "Tarvik Zoriv Voredir V2.reg"; }

  static void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
  }

  static std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void WriteSettings(std::string_view bytes) const { WriteFile(SettingsFile(), bytes); }
  std::string ReadSettings() const { return ReadFile(SettingsFile()); }

  // Permission bits do not stop root; those cases are skipped there.
  static bool PermissionsApply() { return ::geteuid() != 0; }

  std::filesystem::path root_;
};

}  // namespace tzv
