// The station on the operator's terminal: what the engine tells becomes the
// report's lines and JSON events, and the screen of its ports and count.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli/run_context.h"
#include "cli/station_screen.h"
#include "station/station_engine.h"

namespace tzv::cli {

// The screen and the progress: at most this often.
inline constexpr auto kStationTick = std::chrono::milliseconds(100);

class TerminalStation : public station::StationListener {
 public:
  TerminalStation(RunContext& c, ImageFacts image);

  void Present(const HidDeviceInfo& device) override;
  void Started(const HidDeviceInfo& device) override;
  void Log(const HidDeviceInfo& device, const std::string& text) override;
  void Progress(const HidDeviceInfo& device, std::uint32_t position, std::uint32_t total) override;
  void Result(const HidDeviceInfo& device, const station::BoardResult& result) override;
  // A line on standard error while the station runs: above the screen's
  // block, which is drawn again below it, never over it.
  void Message(const station::OperatorMessage& message) override;
  void Changed(const std::vector<station::PortLine>& ports,
               const station::TallyFigures& tally) override;

  // The screen, when there is one; `last`: the station's end, without the hint.
  void Draw(const std::vector<station::PortLine>& ports, const station::TallyFigures& tally,
            bool last);
  bool screen() const { return screen_; }

 private:
  TerminalSize Terminal() const;

  RunContext& c_;
  const ImageFacts image_;
  StationScreen screenText_;
  // Without a screen, the ports whose board was told to wait for its label.
  std::set<std::string> toldLabel_;
  bool screen_ = false;
  bool quietLog_ = false;
};

}  // namespace tzv::cli
