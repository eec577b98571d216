// How a station's ports and count are laid out on a terminal of a given size:
// which lines, not how they get there (see StationScreen).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "station/station_ports.h"

namespace tzv::cli {

struct TerminalSize {
  std::size_t columns = 80;  // 0 is taken as 80
  std::size_t rows = 0;      // 0: unknown, then no limit on the block's height
  bool operator==(const TerminalSize&) const = default;
};

// The lines for `ports` and then `tally`, each shorter than `size.columns`,
// and at most `size.rows` - 1 of them. While they fit, a line per port, its
// state in full or, when that is too wide, what the operator must do first
// and the serial and seconds after it. Else several ports to a line in
// aligned cells ("sim-3 passed  sim-4 47%"), shorter ones as the terminal
// needs: short states ("pass", "FAIL", "pres", "wait"), then the ports'
// common beginning left out ("3 pass" for "sim-3"), then one character for
// a state ("+" passed, "F" failed, "p" present at start, "." waiting, the
// tens digit of a write's percent). Only when even those do not fit are the
// last ports' cells left out; the count is always the last line.
std::vector<std::string> StationBlock(const std::vector<station::PortLine>& ports,
                                      const std::string& tally, TerminalSize size);

// The columns `line` takes on a terminal: its characters, not its bytes.
std::size_t TerminalWidth(const std::string& line);

}  // namespace tzv::cli
