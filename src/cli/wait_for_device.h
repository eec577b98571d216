// The devices a run uses, chosen by the options; with --wait, waited for
// until one is plugged in (or the wait's limit passes).
#pragma once

#include <optional>

#include "cli/device_choice.h"
#include "cli/run_context.h"

namespace tzv::cli {

// Tells on standard error which --port ports this machine has not: no board
// can come on them (until a hub that has them is plugged in).
void TellPortsNoHubHas(RunContext& c);

// The devices to use, waiting for them with --wait. Nothing when the operator
// interrupted the wait.
std::optional<DeviceChoice> Choose(RunContext& c);

}  // namespace tzv::cli
