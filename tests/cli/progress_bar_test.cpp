// The progress bar's line: its shape, and what is left of it on a narrow
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/console_output.h"

namespace tzv::cli {
namespace {

TEST(FittedProgressLine, NarrowTerminals) {
  struct Case {
    std::size_t columns;
    std::string line;
  };
  const std::vector<Case> cases = {
      {200, "[=========================>                        ]  50%  5/10 blocks"},
      {41, "[==========>         ]  50%  5/10 blocks"},
      {20, " 50%  5/10 blocks"},
      {10, " 50%"},
      {5, " 50%"},
      {4, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FittedProgressLine(5, 10, c.columns), c.line) << c.columns;
    EXPECT_LT(FittedProgressLine(5, 10, c.columns).size(), std::max<std::size_t>(c.columns, 1));
  }
}

TEST(ProgressLine, Shapes) {
  EXPECT_EQ(ProgressLine(0, 4, 8), "[>       ]   0%  0/4 blocks");
  EXPECT_EQ(ProgressLine(2, 4, 8), "[====>   ]  50%  2/4 blocks");
  EXPECT_EQ(ProgressLine(4, 4, 8), "[========] 100%  4/4 blocks");
  EXPECT_EQ(ProgressLine(9, 4, 8), "[========] 100%  4/4 blocks");
  EXPECT_EQ(ProgressLine(0, 0, 8), "[========] 100%  0/0 blocks");
}

}  // namespace
}  // namespace tzv::cli
