// A device that answers as a recorded one did (tzv-flash --simulate --replay):
// the same identity, the recorded reports after each command in turn (noise,
// odd report IDs and lengths included), the recorded delays scaled by a
// speed, and a removal, a return or silence where the recording has one.
// When the tool sends something the recording does not expect at that point,
// the replay stops there and says what was expected and what came.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "link/hid_backend.h"
#include "sim/recording.h"

namespace tzv {

class ReplayDevice : public HidBackend {
 public:
  // `name` names the recording in what the replay says; `speed` scales the
  // recorded delays (2: twice as fast), 0 replays as fast as possible.
  ReplayDevice(Recording recording, std::string name, double speed = 0);
  ~ReplayDevice() override;
  ReplayDevice(const ReplayDevice&) = delete;
  ReplayDevice& operator=(const ReplayDevice&) = delete;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;

  // Once the run on `path` ended with `status` (the word of --json): where
  // it departed from the recording, as one line, or nothing. A departure is
  // a report or an open the recording did not expect, a recorded report or
  // open that never came, or another outcome than the recorded one.
  std::optional<std::string> Departure(const std::string& path, std::string_view status) const;

  // The first departure on any device, as soon as it happens.
  std::optional<std::string> FirstDeparture() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread timeline_;
};

}  // namespace tzv
