// A station started again on its log goes on counting each board's attempts
// from what the log holds.
#include <gtest/gtest.h>

#include <limits>

#include "station/station_ports.h"

namespace tzv::station {
namespace {

TEST(AttemptCounter, ABoardSeededGoesOnFromTheHighestAttemptSeen) {
  AttemptCounter counter;
  counter.Seed("A", "1-1", 3);
  counter.Seed("A", "1-2", 2);  // plugged elsewhere later: still board A
  counter.Seed("", "1-4", 5);   // no serial: the port is the board
  counter.Seed("C", "1-1", 0);  // no attempt: nothing learnt
  EXPECT_EQ(counter.Next("A", "1-3"), 4u);
  EXPECT_EQ(counter.Next("A", "1-3"), 5u);
  EXPECT_EQ(counter.Next("", "1-4"), 6u);
  EXPECT_EQ(counter.Next("B", "1-4"), 1u);
  EXPECT_EQ(counter.Next("C", "1-1"), 1u);
  // A seed below what this run has counted already changes nothing.
  counter.Seed("B", "1-4", 1);
  counter.Seed("A", "1-1", 2);
  EXPECT_EQ(counter.Next("B", "1-4"), 2u);
  EXPECT_EQ(counter.Next("A", "1-3"), 6u);
  // The largest attempt a line may hold never wraps the count to 0.
  counter.Seed("D", "1-1", std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(counter.Next("D", "1-1"), std::numeric_limits<std::uint32_t>::max());
}

// Seeded from a long log, the counter keeps the last boards, no more.
TEST(AttemptCounter, SeedsAreBoundedByTheCapacity) {
  AttemptCounter counter(2);
  counter.Seed("A", "", 7);
  counter.Seed("B", "", 8);
  counter.Seed("C", "", 9);
  EXPECT_EQ(counter.Next("B", ""), 9u);
  EXPECT_EQ(counter.Next("C", ""), 10u);
  EXPECT_EQ(counter.Next("A", ""), 1u);  // forgotten; B goes in its place
  EXPECT_EQ(counter.Next("B", ""), 1u);
}

}  // namespace
}  // namespace tzv::station
