#include "link/linux/report_framing.h"

#include <algorithm>

namespace tzv {

std::size_t FrameInputReport(std::span<const std::uint8_t> raw, bool numberedReports,
                             std::span<std::uint8_t, kInReportSize> report) {
  if (raw.size() > MaxRawInputSize(numberedReports)) return 0;
  if (numberedReports) {
    std::copy(raw.begin(), raw.end(), report.begin());
    return raw.size();
  }
  report[kReportIdOffset] = 0;
  std::copy(raw.begin(), raw.end(), report.begin() + 1);
  return raw.size() + 1;
}

}  // namespace tzv
