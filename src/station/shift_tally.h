// How a station counts its shift. A board is told apart by its BoardKey
// (station_ports.h); its standing is what its last attempt gave. The same
// definitions are the log's one-liners in docs/station-log.md:
//   attempts     every attempt that ended, whatever its end
//   boards       the boards that had an attempt
//   passed       boards whose last attempt passed
//   failed       boards whose last attempt failed (also one written whose
//                record could not be kept)
//   interrupted  boards whose last attempt the station's own end cut short:
//                no verdict on the board
//   yield        passed / (passed + failed)
//   first pass   boards whose first attempt passed / boards whose first
//                attempt passed or failed
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace tzv::station {

enum class Verdict { Passed, Failed, Interrupted };

struct TallyFigures {
  std::uint64_t attempts = 0;
  std::uint64_t boards = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t interrupted = 0;
  std::uint64_t firstPassed = 0;  // boards whose first attempt passed
  std::uint64_t firstJudged = 0;  // boards whose first attempt passed or failed

  // In percent; none while nothing is judged.
  std::optional<double> PassYield() const;
  std::optional<double> FirstPassYield() const;
};

// The last `capacity` boards are remembered: a board that comes back after
// that many others is counted as a new one, so a long shift costs no more
// memory than a short one.
class ShiftTally {
 public:
  explicit ShiftTally(std::size_t capacity = 1024) : capacity_(capacity) {}

  // One ended attempt at the board known by `boardKey`.
  void Count(const std::string& boardKey, Verdict verdict);
  const TallyFigures& figures() const { return figures_; }

 private:
  std::uint64_t& Bucket(Verdict verdict);

  const std::size_t capacity_;
  TallyFigures figures_;
  std::unordered_map<std::string, Verdict> standing_;
  std::deque<std::string> order_;  // oldest first
};

// "passed 12, failed 1, yield 92.3%, first pass 84.6%, 14 attempts", with
// ", interrupted 2" after the failed ones when some were.
std::string DescribeTally(const TallyFigures& figures);

}  // namespace tzv::station
