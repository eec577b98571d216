#include "cli/progress_bar.h"

#include <algorithm>

namespace tzv::cli {

std::string ProgressLine(std::uint32_t position, std::uint32_t total, std::size_t width) {
  const std::uint64_t shown = std::min(position, total);
  const std::size_t filled = total == 0 ? width : static_cast<std::size_t>(shown * width / total);
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(shown * 100 / total);
  std::string line = "[";
  line.append(filled, '=');
  if (filled < width) {
    line += '>';
    line.append(width - filled - 1, ' ');
  }
  line += "] ";
  const std::string percentText = std::to_string(percent);
  line.append(3 - std::min<std::size_t>(3, percentText.size()), ' ');
  line += percentText + "%  " + std::to_string(shown) + "/" + std::to_string(total) + " blocks";
  return line;
}

}  // namespace tzv::cli

namespace tzv::cli {

std::string FittedProgressLine(std::uint32_t position, std::uint32_t total, std::size_t columns) {
  if (columns < 2) return {};
  const std::size_t room = columns - 1;
  const std::string bare = ProgressLine(position, total, 0);  // "[] " and the figures
  constexpr std::size_t kNarrowest = 10;
  constexpr std::size_t kWidest = 50;
  if (room >= bare.size() + kNarrowest) {
    return ProgressLine(position, total, std::min(kWidest, room - bare.size()));
  }
  const std::string figures = bare.substr(3);
  if (figures.size() <= room) return figures;
  const std::string percent = figures.substr(0, 4);
  return percent.size() <= room ? percent : std::string();
}

}  // namespace tzv::cli
