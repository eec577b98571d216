// A station's lines on the operator's terminal: one per port and the running
// count, redrawn in place over the ones drawn before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/station_layout.h"
#include "station/station_ports.h"

namespace tzv::cli {

class StationScreen {
 public:
  // The text that replaces the block drawn last with one showing `ports` and
  // `tally` (the last line, always there); empty when nothing changed.
  // Every port stays visible: a line each while they fit, else several to a
  // line, as short as the terminal needs. No line reaches the last column, so
  // none wraps, and the block is at most `size.rows` - 1 lines, so that
  // moving back up over it never hits the top of the screen. After a shrink,
  // the lines drawn before are counted as the terminal rewrapped them.
  std::string Draw(const std::vector<station::PortLine>& ports, const std::string& tally,
                   TerminalSize size);

  // The text that puts `text` (one or more lines) where the block is and the
  // block again below it: what is printed while the block is up stays in the
  // scroll-back above it instead of being drawn over. At the size of the
  // last Draw; plain `text` before any.
  std::string Message(std::string_view text);

 private:
  // Up to the first line of the block, at its start, as the terminal of
  // `size` now shows it.
  std::string Erase(TerminalSize size) const;
  static std::string Lines(const std::vector<std::string>& lines);

  std::vector<std::string> shown_;  // the block on the screen, as drawn
  TerminalSize size_;               // the one the block was drawn for
};

}  // namespace tzv::cli
