// What the station window asks of the system it runs on: the image's look,
// the log file, the journal, the host's name and the real boards' backend.
#pragma once

#include <functional>
#include <string>

#include "cli/flash_command.h"
#include "cli/image_check.h"

namespace tzv {

struct StationPlatform {
  std::function<cli::ImageFacts(const std::string&, const cli::Interruption*)> checkImage;
  cli::AttemptSinkOpener openAttemptLog;
  // None: no journal. Virtual boards never go to it.
  cli::AttemptSinkOpener openJournal;
  std::function<std::string()> hostName;
  cli::BackendFactory makeHardwareBackend;
};

// Linux's: the log file, the systemd journal, hidraw.
StationPlatform LinuxStationPlatform();

}  // namespace tzv
