#include "process_figures.h"

#include <filesystem>
#include <fstream>

namespace tzv::bench {

long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

long OpenDescriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the listing's own
}

void ResetPeakMemory() {
  // Linux resets the peak on "5" written to clear_refs.
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tzv::bench
