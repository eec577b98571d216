#include "cli/station_screen.h"

namespace tzv::cli {

std::string StationScreen::Redraw(const std::vector<std::string>& lines, std::size_t columns) {
  std::vector<std::string> fitted;
  fitted.reserve(lines.size());
  for (const std::string& line : lines) {
    // One column left free: a line that fills the last one makes some terminals wrap.
    fitted.push_back(columns > 1 && line.size() >= columns ? line.substr(0, columns - 1) : line);
  }
  if (fitted == shown_) return {};
  std::string text;
  // Up to the first line drawn, at its start.
  if (!shown_.empty()) text += "\033[" + std::to_string(shown_.size()) + "F";
  for (const std::string& line : fitted) text += line + "\033[K\n";
  // Whatever was drawn below, when there are fewer lines now.
  text += "\033[J";
  shown_ = std::move(fitted);
  return text;
}

}  // namespace tzv::cli
