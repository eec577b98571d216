#include "cli/station_screen.h"

namespace tzv::cli {

std::string StationScreen::Draw(const std::vector<station::PortLine>& ports,
                                const std::string& tally, TerminalSize size) {
  std::vector<std::string> lines = StationBlock(ports, tally, size);
  // Lines that fit the new size were not rewrapped by it: nothing to redo.
  if (lines == shown_) {
    size_ = size;
    return {};
  }
  std::string text = Erase(size) + Lines(lines);
  shown_ = std::move(lines);
  size_ = size;
  return text;
}

std::string StationScreen::Message(std::string_view text) {
  if (text.empty()) return {};
  std::string message = Erase(size_);
  if (!shown_.empty()) message += "\033[J";
  message += text;
  if (message.back() != '\n') message += '\n';
  if (!shown_.empty()) message += Lines(shown_);
  return message;
}

std::string StationScreen::Erase(TerminalSize size) const {
  if (shown_.empty()) return {};
  // A terminal that rewraps its lines when it narrows (most do) makes a line
  // drawn wider than it now is take several rows; moving up by the count of
  // lines would leave the block's top behind as a copy.
  const std::size_t columns = size.columns == 0 ? 80 : size.columns;
  std::size_t rows = 0;
  for (const std::string& line : shown_) {
    const std::size_t width = TerminalWidth(line);
    rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  return "\033[" + std::to_string(rows) + "F";
}

std::string StationScreen::Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\033[K\n";
  // Whatever was drawn below, when there are fewer lines now.
  return text + "\033[J";
}

}  // namespace tzv::cli
