// The lines of a run that found no device to use: an interrupted wait,
// several devices and nothing to choose among them, or none that fits (with
// what is there instead, when the options named something).
#pragma once

#include <optional>

#include "cli/device_choice.h"
#include "cli/image_check.h"
#include "cli/run_context.h"

namespace tzv::cli {

// Refusals before any device is chosen; the status is also the exit status.
int NoChoice(RunContext& c, const std::optional<DeviceChoice>& choice, const ImageFacts& image);

}  // namespace tzv::cli
