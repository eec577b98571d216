// --replay's verdict: whether a run departed from the recording it replays,
// told in a line that says where, and whether a recording fits the run at all.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/run_context.h"
#include "update/run_status.h"
#include "link/hid_backend.h"
#include "recording/recording_format.h"

namespace tzv::cli {

// A run that departed from the recording on `device` ends as such, with a
// line that says where.
RunStatus CheckReplay(RunContext& c, const HidDeviceInfo& device, RunStatus status);

// Once the run has its exit status: whether it departed in what no device's
// result shows (a recorded device never taken up, another exit, a file cut
// short), with the line that says where.
bool ReplayRunDeparted(RunContext& c, int exitStatus);

// ... and its result, when it did.
int CheckReplayRun(RunContext& c, int exitStatus);

// A recording answers a run of its own kind only (--list reads any); nothing
// else can follow it. The reason, or none.
std::optional<std::string> ReplayMisfit(const Recording& recording, const CliOptions& options);

}  // namespace tzv::cli
