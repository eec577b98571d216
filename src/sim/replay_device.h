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
#include "recording/recording_reader.h"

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
  // The ports of the recorded identities (a recording names none: no port).
  std::optional<bool> HasPort(const std::string& port) const override;

  // Once the run on `path` ended with `status` (the word of --json) and
  // `exitStatus`: where it departed from the recording, as one line, or
  // nothing. A departure is a report or an open the recording did not
  // expect, a recorded report or open that never came, another outcome than
  // the recorded one, or a tool that waited for more than the recording of
  // a run cut short or interrupted holds ("FILE ends after line N").
  std::optional<std::string> Departure(const std::string& path, std::string_view status,
                                       std::optional<int> exitStatus = std::nullopt) const;

  // Once the whole run ended with `exitStatus`: a departure no device's
  // shows. A recorded device the run never took up, a file without its
  // "end" (cut short: what the run did after it cannot be compared), or
  // another exit status than the recorded one.
  std::optional<std::string> RunDeparture(int exitStatus) const;

  // The first departure on any device, as soon as it happens.
  std::optional<std::string> FirstDeparture() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread timeline_;
};

}  // namespace tzv
