// What the operator reads of each port, the running count, and how attempts
// are counted over a long shift.
#include "station/station_ports.h"

#include <gtest/gtest.h>

namespace tzv::station {
namespace {

TEST(StationPorts, EachStateAsTheOperatorReadsIt) {
  struct Case {
    PortLine line;
    const char* text;
  };
  const Case cases[] = {
      {{"1-1", PortState::Waiting, "", 0, 0, 0, "", 0, ""}, "1-1  waiting"},
      {{"1-2", PortState::PresentAtStart, "SN7", 0, 0, 0, "", 0, ""},
       "1-2  present at start: SN7, unplug and plug it back to write it"},
      {{"1-3", PortState::Writing, "SN8", 47, 100, 0, "", 1, ""}, "1-3  writing SN8 47%"},
      {{"1-3", PortState::Writing, "", 1, 20, 0, "", 3, ""}, "1-3  writing board 5% (attempt 3)"},
      // Whole percents, never ahead of the blocks sent; none before the
      // length is known.
      {{"1-3", PortState::Writing, "SN8", 2, 3, 0, "", 1, ""}, "1-3  writing SN8 66%"},
      {{"1-3", PortState::Writing, "SN8", 0, 0, 0, "", 1, ""}, "1-3  writing SN8 0%"},
      {{"1-4", PortState::Passed, "SN9", 100, 100, 12.34, "", 1, ""},
       "1-4  passed SN9 in 12.3 s: unplug it"},
      {{"1-5", PortState::Failed, "SN10", 30, 100, 2, "Device removed", 2, ""},
       "1-5  failed SN10 (attempt 2): Device removed"},
      // Cut short by the station's end: no verdict, as the count says.
      {{"1-6", PortState::Interrupted, "SN11", 30, 100, 2, "", 1, ""},
       "1-6  interrupted SN11: write it again"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribePort(c.line), c.text);
}

TEST(StationPorts, APortRemembersWhatItsLastBoardGotUntilTheNextArrives) {
  PortTable table({"2-1", "2-2"});
  ASSERT_EQ(table.lines().size(), 2u);
  table.At("9-9");  // a port outside the list, seen later, comes after it
  EXPECT_EQ(table.lines()[2].port, "9-9");

  PortLine& line = table.At("2-1");
  line.state = PortState::Failed;
  line.serial = "SN1";
  line.reason = "Wrong application file";
  table.Leave("2-1");
  EXPECT_EQ(DescribePort(table.At("2-1")),
            "2-1  waiting (last: failed SN1: Wrong application file)");
  table.At("2-2").state = PortState::Passed;
  table.Leave("2-2");
  EXPECT_EQ(DescribePort(table.At("2-2")), "2-2  waiting (last: passed board)");
}

TEST(AttemptCounter, BySerialOrByPortAndBoundedOverALongShift) {
  AttemptCounter counter(3);
  EXPECT_EQ(counter.Next("A", "1-1"), 1u);
  EXPECT_EQ(counter.Next("A", "1-2"), 2u);  // the same board on another port
  EXPECT_EQ(counter.Next("", "1-1"), 1u);   // no serial: the port is the board
  EXPECT_EQ(counter.Next("", "1-1"), 2u);
  EXPECT_EQ(counter.Next("1-1", "9-9"), 1u);  // a serial that reads like a port is a serial
  // A fourth board pushes the oldest out: it starts again from 1.
  EXPECT_EQ(counter.Next("B", "1-3"), 1u);
  EXPECT_EQ(counter.Next("A", "1-1"), 1u);
}

}  // namespace
}  // namespace tzv::station
