/*
 * Turns the station engine's reports into text and tones ready to draw. Changed rebuilds the tiles
 * through TileOf, Result adds a line to a short list and Message collects what the operator must
 * read; each marks the view as changed, and TakeChanged hands that mark to the window once.
 * CountsOf stands apart, working from figures and elapsed time alone. Nothing here locks, so the
 * engine's calls and the window's reads belong on one thread.
 */
#include "ui/station_view.h"

#include <cstdio>

#include "protocol/joined_text.h"
#include "station/attempt_line.h"

namespace tzv::ui {
namespace {

using station::PortState;

// Rounds for display: 92.307 gives "92.3". snprintf cuts a longer number to what the buffer holds,
// so a huge value cannot run over it.
std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "14:02:07" of a record's "2026-12-17T14:02:07.123Z": the latest attempts
// are of today's shift, and the log keeps the whole time.
std::string ClockOf(const std::string& utcTime) {
  // In 2026-12-17T14:02:07.123Z the T is at 10, so at least 19 characters are needed and the eight
  // from 11 on are taken. Text without a T, or too short after it, is shown whole.
  const std::size_t t = utcTime.find('T');
  if (t == std::string::npos || utcTime.size() < t + 9) return utcTime;
  return utcTime.substr(t + 1, 8);
}

}  // namespace

// The switch has no default: a state added to PortState keeps the idle tone and an empty word
// until it gets its case.
Tile TileOf(const station::PortLine& line) {
  Tile tile;
  tile.port = line.port;
  tile.state = line.state;
  tile.words = station::DescribePortState(line);
  switch (line.state) {
    case PortState::Waiting:
      // A board there waits for the operator's scan.
      tile.tone = line.needsLabel ? TileTone::Attention : TileTone::Idle;
      tile.word = line.needsLabel ? "SCAN LABEL" : "WAITING";
      break;
    case PortState::PresentAtStart:
      tile.tone = TileTone::Attention;
      tile.word = "UNPLUG";
      break;
    case PortState::Writing:
      tile.tone = TileTone::Busy;
      tile.word = "WRITING";
      tile.percent = station::WrittenPercent(line);
      break;
    case PortState::Passed:
      tile.tone = TileTone::Good;
      tile.word = "PASSED";
      break;
    case PortState::Failed:
      tile.tone = TileTone::Bad;
      tile.word = "FAILED";
      break;
    case PortState::Interrupted:
      tile.tone = TileTone::Attention;
      tile.word = "INTERRUPTED";
      break;
  }
  return tile;
}

// The rate falls with time even when no board comes, and changed_ does not tell of that: the
// window has to ask again by its own clock.
ShiftCounts CountsOf(const station::TallyFigures& figures,
                     std::chrono::steady_clock::duration elapsed) {
  ShiftCounts counts;
  counts.passed = figures.passed;
  counts.failed = figures.failed;
  counts.interrupted = figures.interrupted;
  const std::optional<double> yield = figures.PassYield();
  counts.yield = yield ? Joined({OneDecimal(*yield), "%"}) : Joined({"-"});
  // A rate over less than a minute says more about the first board's luck
  // than about the line.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Also keeps the division away from zero. Five boards in 420 s are 42.86 an hour; adding 0.5 and
  // cutting the fraction gives 43.
  if (seconds >= 60) {
    const double perHour = static_cast<double>(figures.boards) * 3600.0 / seconds;
    counts.boardsPerHour = std::to_string(static_cast<std::uint64_t>(perHour + 0.5));
  } else {
    counts.boardsPerHour += '-';
  }
  return counts;
}

// Clears the mark as it reads it, so only one reader can rely on it.
bool StationView::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

// Nothing is kept from this call or the three after it: the tiles are made from the port lines
// given to Changed.
void StationView::Present(const HidDeviceInfo&) {}

void StationView::Started(const HidDeviceInfo&) {}

void StationView::Log(const HidDeviceInfo&, const std::string&) {}

void StationView::Progress(const HidDeviceInfo&, std::uint32_t, std::uint32_t) {}

void StationView::Result(const HidDeviceInfo&, const station::BoardResult& result) {
  const station::AttemptRecord& record = result.record;
  std::string line = ClockOf(record.utcTime) + "  " + (record.port.empty() ? "-" : record.port) +
                     "  " + (record.serial.empty() ? "board" : record.serial) + "  " +
                     std::string(StatusName(result.status)) + "  " + OneDecimal(result.seconds) +
                     " s  attempt " + std::to_string(result.attempt);
  if (!record.reason.empty()) line += "  " + record.reason;
  // Newest in front, so the trim takes the oldest: a thirteenth attempt drops the first.
  latest_.push_front(std::move(line));
  while (latest_.size() > kLatestAttempts) latest_.pop_back();
  changed_ = true;
}

void StationView::Message(const station::OperatorMessage& message) {
  switch (message.kind) {
    case station::OperatorMessage::RecordLost:
      // Stays set until Clear, whatever messages follow.
      recordLost_ = true;
      messages_.push_back(message.text);
      break;
    case station::OperatorMessage::JournalLost:
    case station::OperatorMessage::ValuesUsedUp:
      messages_.push_back(message.text);
      break;
    case station::OperatorMessage::Interrupted:
      messages_.push_back("stopped: the boards being written are recorded as interrupted");
      break;
  }
  changed_ = true;
}

void StationView::Changed(const std::vector<station::PortLine>& ports,
                          const station::TallyFigures& tally) {
  std::vector<Tile> tiles;
  tiles.reserve(ports.size());
  for (const station::PortLine& line : ports) tiles.push_back(TileOf(line));
  // Sizes are compared first, so the loop cannot index past tiles_. Percent, tone and word are
  // left out: a change in them counts only if it shows in state or words.
  const bool same = tiles.size() == tiles_.size() && [&] {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const Tile& a = tiles[i];
      const Tile& b = tiles_[i];
      if (a.port != b.port || a.state != b.state || a.words != b.words) return false;
    }
    return true;
  }();
  const bool sameTally = tally.attempts == figures_.attempts && tally.passed == figures_.passed &&
                         tally.failed == figures_.failed &&
                         tally.interrupted == figures_.interrupted;
  if (same && sameTally) return;
  tiles_ = std::move(tiles);
  figures_ = tally;
  changed_ = true;
}

// A fresh view starts with changed_ true, so the next TakeChanged has the window draw the last
// shift's tiles away.
void StationView::Clear() {
  *this = StationView();
}

}  // namespace tzv::ui
