// A fresh, empty user key for each test, on the platform's own store: a key
// of its own below HKEY_CURRENT_USER on Windows, the program's key file in a
// fresh configuration folder on Linux. Removed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace tzv {

class UserKeyTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  void SetUp() override {
    static std::atomic<int> counter{0};
    keyPath_ = "Software\\Corvane\\Tarvik Zoriv Voredir Test " +
               std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RemoveKey();
  }
  void TearDown() override {
    RemoveKey();
  }

  bool KeyExists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

 private:
  void RemoveKey() const {
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str());
  }

 protected:
#else
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tzv-user-key-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    keyPath_ = "Software\\Corvane\\Tarvik Zoriv Voredir V2";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  bool KeyExists() const {
    return std::filesystem::exists(root_ / "Corvane" / "Tarvik Zoriv Voredir V2.reg");
  }

  std::filesystem::path root_;
#endif

  const std::string& KeyPath() const {
    return keyPath_;
  }

  std::string keyPath_;
};

}  // namespace tzv
