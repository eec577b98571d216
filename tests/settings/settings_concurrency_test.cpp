#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config_home_fixture.h"
#include "settings/settings_store.h"

namespace tzv {
namespace {

class ConcurrentStores : public ConfigHomeTest {};

// Each thread stands for one running instance with its own store. Without the
// lock and the re-read under it, one instance's write would put back an old
// copy of the file and lose the others' latest values.
TEST_F(ConcurrentStores, SimultaneousWritersLoseNoValue) {
  constexpr int kWriters = 4;
  constexpr std::uint32_t kWrites = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      SettingsStore store(kSettingsKeyPath);
      const std::string name = "writer" + std::to_string(w);
      for (std::uint32_t i = 1; i <= kWrites; ++i) store.WriteDword(name, i);
    });
  }
  for (std::thread& writer : writers) writer.join();

  SettingsStore store(kSettingsKeyPath);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(store.ReadDword("writer" + std::to_string(w)), kWrites) << w;
  }
}

}  // namespace
}  // namespace tzv
