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
#include "config_home_fixture.h"
#endif

namespace tzv {

#ifdef _WIN32
class UserKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    keyPath_ = "Software\\Corvane\\Tarvik Zoriv Voredir Test " +
               std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RemoveKey();
  }
  void TearDown() override { RemoveKey(); }

  bool KeyExists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  const std::string& KeyPath() const { return keyPath_; }

 private:
  void RemoveKey() const { RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str()); }

  std::string keyPath_;
};
#else
// On Linux the user key is the program's key file in a fresh configuration
// folder: the configuration-folder fixture, seen through the key's name.
class UserKeyTest : public ConfigHomeTest {
 protected:
  bool KeyExists() const { return std::filesystem::exists(SettingsFile()); }

  const std::string& KeyPath() const {
    static const std::string kKeyPath = "Software\\Corvane\\Tarvik Zoriv Voredir V2";
    return kKeyPath;
  }
};
#endif

}  // namespace tzv
