#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config_home_fixture.h"
#include "settings/settings_store.h"

namespace tzv {
namespace {

std::string ValueName(int writer, std::uint32_t write) {
  return "writer" + std::to_string(writer) + "-" + std::to_string(write);
}

class ConcurrentStores : public ConfigHomeTest {};

// Each thread stands for one running instance with its own store. Every write
// adds a value of its own, so a write that put back an old copy of the file
// (no lock, or no re-read under it) would lose one of them.
TEST_F(ConcurrentStores, SimultaneousWritersLoseNoValue) {
  constexpr int kWriters = 4;
  constexpr std::uint32_t kWrites = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      SettingsStore store(kSettingsKeyPath);
      for (std::uint32_t i = 0; i < kWrites; ++i) store.WriteDword(ValueName(w, i), i);
    });
  }
  for (std::thread& writer : writers) writer.join();

  SettingsStore store(kSettingsKeyPath);
  for (int w = 0; w < kWriters; ++w) {
    for (std::uint32_t i = 0; i < kWrites; ++i) {
      EXPECT_EQ(store.ReadDword(ValueName(w, i)), i) << ValueName(w, i);
    }
  }
}

}  // namespace
}  // namespace tzv
