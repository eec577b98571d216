// What a station window shows, apart from any toolkit: a tile per port, the
// shift's counts and its latest attempts, kept up to date as the station's
// listener. Both station windows draw from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "station/station_engine.h"

namespace tzv::ui {

// A tile's colour, by what the operator is to do. Every tone has its word
// too (Tile::word), for an operator who cannot tell red from green.
enum class TileTone {
  Idle,       // waiting for a board: grey
  Busy,       // being written: blue
  Good,       // passed: green
  Bad,        // failed: red
  Attention,  // present at start, interrupted: amber
};

struct Tile {
  std::string port;
  station::PortState state = station::PortState::Waiting;
  TileTone tone = TileTone::Idle;
  // The state in one capitalised word, big on the tile: "WAITING",
  // "WRITING", "PASSED", "FAILED", "UNPLUG", "INTERRUPTED".
  std::string word;
  // The state in the operator's words: "waiting", "writing SERIAL 42%",
  // "passed SERIAL in 3.2 s: unplug it", "failed SERIAL: REASON, attempt 2",
  // "present at start: unplug and plug back", ...
  std::string words;
  std::uint32_t percent = 0;  // Writing: the progress
};

// The tile of one port's line.
Tile TileOf(const station::PortLine& line);

// "passed 12   failed 1   interrupted 0   yield 92.3%   40 boards/h"
struct ShiftCounts {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t interrupted = 0;
  std::string yield;          // "92.3%", or "-" while nothing is judged
  std::string boardsPerHour;  // "40", or "-" in the shift's first minute
};
ShiftCounts CountsOf(const station::TallyFigures& figures,
                     std::chrono::steady_clock::duration elapsed);

class StationView : public station::StationListener {
 public:
  // The latest attempts kept for the window's list, newest first.
  static constexpr std::size_t kLatestAttempts = 12;

  // Since the last Take: the tiles, counts or lists changed.
  bool TakeChanged();

  const std::vector<Tile>& tiles() const { return tiles_; }
  const station::TallyFigures& figures() const { return figures_; }
  // "14:02:07  1-3.2  SER123  passed  3.2 s  attempt 1", newest first.
  const std::deque<std::string>& latest() const { return latest_; }
  // The station's own messages to the operator, oldest first: a record lost
  // ("cannot write to LOG: REASON; stopping"), the journal lost, ...
  const std::vector<std::string>& messages() const { return messages_; }
  bool recordLost() const { return recordLost_; }

  // StationListener, on the window's thread.
  void Present(const HidDeviceInfo& device) override;
  void Started(const HidDeviceInfo& device) override;
  void Log(const HidDeviceInfo& device, const std::string& text) override;
  void Progress(const HidDeviceInfo& device, std::uint32_t position, std::uint32_t total) override;
  void Result(const HidDeviceInfo& device, const station::BoardResult& result) override;
  void Message(const station::OperatorMessage& message) override;
  void Changed(const std::vector<station::PortLine>& ports,
               const station::TallyFigures& tally) override;

  // Back to an empty view, for the next shift.
  void Clear();

 private:
  std::vector<Tile> tiles_;
  station::TallyFigures figures_;
  std::deque<std::string> latest_;
  std::vector<std::string> messages_;
  bool recordLost_ = false;
  bool changed_ = true;
};

}  // namespace tzv::ui
