// What a station shows of each USB port, and how it counts: pure, so that the
// terminal's lines and the counts can be checked without a board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace tzv::station {

enum class PortState {
  Waiting,         // no board
  PresentAtStart,  // a board that was there when the station started: not written
  Writing,
  Passed,  // written: waits to be unplugged
  Failed,  // waits to be unplugged, then to be plugged back
  // The station's own end cut its write short: no verdict on the board,
  // which is to be written again.
  Interrupted,
};

struct PortLine {
  std::string port;
  PortState state = PortState::Waiting;
  std::string serial;  // escaped for display; empty when the board has none
  // Writing: the block being sent, of `blocks`; both 0 until the length
  // is known.
  std::uint32_t block = 0;
  std::uint32_t blocks = 0;
  double seconds = 0;
  std::string reason;  // Failed: why
  std::uint32_t attempt = 0;
  // Waiting after a board left: what became of it, for the operator who
  // looked away.
  std::string last;
  // Waiting: a board is there, unwritten until its label is scanned.
  bool needsLabel = false;
};

// The ports in the order the station first saw them (the --port list first).
class PortTable {
 public:
  explicit PortTable(const std::vector<std::string>& chosenPorts = {});

  PortLine& At(const std::string& port);
  const std::vector<PortLine>& lines() const { return lines_; }
  // A board left its port: the port waits, remembering what the board got.
  void Leave(const std::string& port);

 private:
  std::vector<PortLine> lines_;
};

// How far a write is, in percent of its blocks: 0 until its length is known.
std::uint32_t WrittenPercent(const PortLine& line);

// One line of the terminal for `line`, without its line end.
std::string DescribePort(const PortLine& line);
// The same without the port: what a window's tile of the port says.
std::string DescribePortState(const PortLine& line);

// How a board is told apart from others: its serial, or for a board without
// one, the port it is plugged into.
std::string BoardKey(const std::string& serial, const std::string& port);

// Which attempt a board's next write is: 1, then 2, 3, ... for the same
// serial (or, for a board without one, the same port). The last `capacity`
// boards are remembered, so a long shift costs no more memory than a short one.
class AttemptCounter {
 public:
  explicit AttemptCounter(std::size_t capacity = 1024) : capacity_(capacity) {}
  std::uint32_t Next(const std::string& serial, const std::string& port);
  // The board had attempt `attempt` already (a run before this one): its
  // next is the one after the highest seen. Bounded by the capacity as Next
  // is, so the last boards seeded are those remembered.
  void Seed(const std::string& serial, const std::string& port, std::uint32_t attempt);

 private:
  const std::size_t capacity_;
  std::unordered_map<std::string, std::uint32_t> attempts_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace tzv::station
