// A station's lines on the operator's terminal: one per port and the running
// count, redrawn in place over the ones drawn before.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tzv::cli {

class StationScreen {
 public:
  // The text that replaces what was drawn last with `lines`, each cut to
  // `columns` so that none wraps (which would throw the count of lines off);
  // empty when nothing changed.
  std::string Redraw(const std::vector<std::string>& lines, std::size_t columns);

 private:
  std::vector<std::string> shown_;
};

}  // namespace tzv::cli
