// How hidraw's reads become the link's input reports.
//
// The link always deals in whole InReports whose first byte is the report ID,
// as Windows delivers them. hidraw gives a numbered device's report with its
// ID first, as it stands, but an unnumbered device's report without any ID
// byte; for those the 0 that Windows would show is put in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/update_protocol.h"

namespace tzv {

// The most a read may return and still fit an InReport once framed.
constexpr std::size_t MaxRawInputSize(bool numberedReports) {
  return numberedReports ? kInReportSize : kInReportSize - 1;
}

// Frames the bytes of one read into `report` and returns the framed length.
// A short read gives a short report, which the link drops. A read longer than
// an InReport cannot be this device's report: it gives 0 and leaves `report`
// alone.
std::size_t FrameInputReport(std::span<const std::uint8_t> raw, bool numberedReports,
                             std::span<std::uint8_t, kInReportSize> report);

}  // namespace tzv
