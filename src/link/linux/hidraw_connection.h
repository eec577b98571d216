// One open hidraw device, or anything that behaves like one: a file
// descriptor that delivers one report per read and takes one per write.
//
// Reads block in poll(2) on the device and on an eventfd that Interrupt
// writes; nothing here wakes on a timer. The eventfd is never drained, so an
// interrupted connection stays interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "link/hid_backend.h"
#include "link/linux/unique_fd.h"

namespace tzv {

class HidrawConnection final : public HidConnection {
 public:
  // Takes `device` over. `numberedReports` says whether the device puts a
  // report ID in front of its reports (see report_framing.h). Fails only when
  // no eventfd can be had; the error is the system's reason.
  static OpenResult Adopt(UniqueFd device, bool numberedReports);

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override;
  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override;
  void Interrupt() override;

 private:
  HidrawConnection(UniqueFd device, UniqueFd wake, bool numberedReports);

  const UniqueFd device_;
  const UniqueFd wake_;
  const bool numberedReports_;
};

}  // namespace tzv
