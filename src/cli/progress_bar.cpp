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
