/*
 * Keeps one display line per port, words it for the operator, and numbers the attempts at each
 * board. PortTable creates a line when a port is first asked for, and Leave folds a finished state
 * into `last` before the port waits again. The Describe functions only read a line. AttemptCounter
 * is separate state, keyed by BoardKey, whose map and queue hold the same keys.
 */
#include "station/station_ports.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tzv::station {
namespace {

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Named(const std::string& serial) {
  return serial.empty() ? std::string("board") : serial;
}

}  // namespace

PortTable::PortTable(const std::vector<std::string>& chosenPorts) {
  for (const std::string& port : chosenPorts) At(port);
}

// Appends a waiting line when the port is new. The reference points into a vector, so a later call
// that adds a port may leave it dangling.
PortLine& PortTable::At(const std::string& port) {
  for (PortLine& line : lines_) {
    if (line.port == port) return line;
  }
  PortLine& line = lines_.emplace_back();
  line.port = port;
  return line;
}

void PortTable::Leave(const std::string& port) {
  PortLine& line = At(port);
  line.needsLabel = false;
  // No write ended here, as when a board left before its label was scanned, so `last` still tells
  // of the board before it.
  if (line.state == PortState::Waiting) {
    line.serial.clear();
    return;
  }
  switch (line.state) {
    case PortState::Passed:
      line.last = "passed " + Named(line.serial);
      break;
    case PortState::Failed:
      line.last = "failed " + Named(line.serial) + ": " + line.reason;
      break;
    case PortState::Interrupted:
      line.last = "interrupted " + Named(line.serial);
      break;
    default:
      // A board present at start or still being written has no outcome, and an older board's must
      // not be shown for it.
      line.last.clear();
      break;
  }
  line.state = PortState::Waiting;
  line.serial.clear();
  line.reason.clear();
  line.block = 0;
  line.blocks = 0;
}

std::uint32_t WrittenPercent(const PortLine& line) {
  if (line.blocks == 0) return 0;
  // Widened because block * 100 overflows 32 bits from block 42,949,673 on; the division rounds
  // down, so 2 of 3 blocks gives 66.
  return static_cast<std::uint32_t>(std::uint64_t{line.block} * 100 / line.blocks);
}

std::string DescribePort(const PortLine& line) {
  return line.port + "  " + DescribePortState(line);
}

std::string DescribePortState(const PortLine& line) {
  std::string text;
  const std::string attempt =
      line.attempt > 1 ? " (attempt " + std::to_string(line.attempt) + ")" : std::string();
  switch (line.state) {
    case PortState::Waiting:
      if (line.needsLabel) {
        text += (line.serial.empty() ? std::string("a board") : "board " + line.serial) +
                " is here: scan its label";
        break;
      }
      text += "waiting";
      if (!line.last.empty()) text += " (last: " + line.last + ")";
      break;
    case PortState::PresentAtStart:
      text += "present at start: " + Named(line.serial) + ", unplug and plug it back to write it";
      break;
    case PortState::Writing:
      text += "writing " + Named(line.serial) + " " + std::to_string(WrittenPercent(line)) + "%" +
              attempt;
      break;
    case PortState::Passed:
      text += "passed " + Named(line.serial) + " in " + OneDecimal(line.seconds) + " s: unplug it";
      break;
    case PortState::Failed:
      text += "failed " + Named(line.serial) + attempt + ": " + line.reason;
      break;
    case PortState::Interrupted:
      text += "interrupted " + Named(line.serial) + attempt + ": write it again";
      break;
  }
  return text;
}

std::string BoardKey(const std::string& serial, const std::string& port) {
  // The prefixes keep a serial "1-2" and a port "1-2" from sharing one count.
  return serial.empty() ? "port:" + port : "serial:" + serial;
}

std::uint32_t AttemptCounter::Next(const std::string& serial, const std::string& port) {
  const std::string key = BoardKey(serial, port);
  auto found = attempts_.find(key);
  if (found != attempts_.end()) return ++found->second;
  // Drops the board first counted longest ago, even if written recently: a repeat attempt does not
  // move its key in the queue.
  if (order_.size() >= capacity_) {
    attempts_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  attempts_.emplace(key, 1);
  return 1;
}

void AttemptCounter::Seed(const std::string& serial, const std::string& port,
                          std::uint32_t attempt) {
  if (attempt == 0) return;
  // Next counts on from it without wrapping to 0.
  attempt = std::min(attempt, std::numeric_limits<std::uint32_t>::max() - 1);
  const std::string key = BoardKey(serial, port);
  auto found = attempts_.find(key);
  if (found != attempts_.end()) {
    // Seeding 3 and then 2 leaves 3, whatever the order, and Next then returns 4.
    found->second = std::max(found->second, attempt);
    return;
  }
  if (order_.size() >= capacity_) {
    attempts_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  attempts_.emplace(key, attempt);
}

}  // namespace tzv::station
