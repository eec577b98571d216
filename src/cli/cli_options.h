// tzv-flash's command line, parsed into what the run needs. Pure: no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/update_protocol.h"
#include "sim/virtual_device.h"

namespace tzv::cli {

enum class Mode { Flash, List, Help, Version };

struct CliOptions {
  Mode mode = Mode::Flash;
  UpdateTarget target = TargetNone;
  std::string image;
  std::string device;  // --device: use this interface only
  // --wait: absent, a limit, or without end (nullopt inside the optional).
  bool wait = false;
  std::optional<std::chrono::milliseconds> waitLimit;
  std::chrono::milliseconds timeout = std::chrono::seconds(10);

  bool simulate = false;
  VirtualDeviceOptions sim;
  std::string simSave;  // --sim-save FILE
};

struct ParseResult {
  std::optional<CliOptions> options;
  std::string error;  // set when options is empty
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The usage text of --help.
std::string UsageText();

}  // namespace tzv::cli
