// The 64-bit tick count that the 32-bit programs build on Windows XP from the
// 32-bit one.
#include <gtest/gtest.h>

#include <vector>

#include "win32/tick_count_extension.h"

namespace tzv {
namespace {

TEST(ExtendTickCount, CarriesTheWrapsAndNeverGoesBack) {
  struct Case {
    std::uint64_t last;
    std::uint32_t now;
    std::uint64_t next;
  };
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  const std::vector<Case> cases = {
      {0, 0, 0},
      {0, 1000, 1000},
      {1000, 999, 1000},                           // another thread's earlier reading
      {0xFFFFFF00u, 0x10u, kWrap + 0x10u},         // the 32-bit count wrapped
      {kWrap + 0x10u, 0xFFFFFF00u, kWrap + 0x10},  // an earlier reading from before the wrap
      {3 * kWrap + 5, 7, 3 * kWrap + 7},
      {3 * kWrap + 0x90000000u, 0x10u, 4 * kWrap + 0x10u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendTickCount(c.last, c.now), c.next) << c.last << " then " << c.now;
  }
}

TEST(ExtendTickCount, FiftyDaysOfReadingsEveryHourCountOnWithoutALoss) {
  std::uint64_t count = 0;
  for (std::uint64_t ms = 0; ms < 50ull * 24 * 3600 * 1000; ms += 3600 * 1000) {
    count = ExtendTickCount(count, static_cast<std::uint32_t>(ms));
    ASSERT_EQ(count, ms);
  }
}

}  // namespace
}  // namespace tzv
