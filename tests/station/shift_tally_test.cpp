#include "station/shift_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tzv::station {
namespace {

struct Attempt {
  std::string board;
  Verdict verdict;
};

struct TallyCase {
  const char* name;
  std::vector<Attempt> attempts;
  const char* described;
};

constexpr Verdict P = Verdict::Passed;
constexpr Verdict F = Verdict::Failed;
constexpr Verdict I = Verdict::Interrupted;

// Boards counted by their last attempt, attempts apart: a shift whose every
// board finally passed has a yield of 100%, its first pass what it was.
TEST(ShiftTally, BoardsByTheirLastAttempt) {
  const std::vector<TallyCase> cases = {
      {"nothing yet", {}, "passed 0, failed 0"},
      {"one passed", {{"a", P}}, "passed 1, failed 0, yield 100.0%, first pass 100.0%, 1 attempt"},
      {"failed then passed",
       {{"a", P}, {"b", F}, {"c", P}, {"b", P}},
       "passed 3, failed 0, yield 100.0%, first pass 66.7%, 4 attempts"},
      {"passed then failed when plugged back",
       {{"a", P}, {"a", F}},
       "passed 0, failed 1, yield 0.0%, first pass 100.0%, 2 attempts"},
      {"interrupted first: out of the yields",
       {{"a", I}, {"b", P}},
       "passed 1, failed 0, interrupted 1, yield 100.0%, first pass 100.0%, 2 attempts"},
      {"interrupted, then written",
       {{"a", I}, {"a", F}, {"a", P}},
       "passed 1, failed 0, yield 100.0%, 3 attempts"},
      {"still failing",
       {{"a", F}, {"a", F}, {"b", P}},
       "passed 1, failed 1, yield 50.0%, first pass 50.0%, 3 attempts"},
  };
  for (const TallyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShiftTally tally;
    for (const Attempt& attempt : c.attempts) tally.Count(attempt.board, attempt.verdict);
    EXPECT_EQ(DescribeTally(tally.figures()), c.described);
    const TallyFigures& figures = tally.figures();
    EXPECT_EQ(figures.passed + figures.failed + figures.interrupted, figures.boards);
    EXPECT_EQ(figures.attempts, c.attempts.size());
  }
}

TEST(ShiftTally, AForgottenBoardKeepsItsCountAndComesBackAsANewOne) {
  ShiftTally tally(2);
  tally.Count("a", F);
  tally.Count("b", P);
  tally.Count("c", P);  // "a" forgotten: its failure still counts
  EXPECT_EQ(tally.figures().failed, 1u);
  tally.Count("a", P);  // a new board now
  EXPECT_EQ(tally.figures().boards, 4u);
  EXPECT_EQ(tally.figures().passed, 3u);
  EXPECT_EQ(tally.figures().failed, 1u);
}

}  // namespace
}  // namespace tzv::station
