#include "cli/replay_verdict.h"

namespace tzv::cli {

RunStatus CheckReplay(RunContext& c, const HidDeviceInfo& device, RunStatus status) {
  if (!c.replay || status == RunStatus::Interrupted) return status;
  const std::optional<std::string> departure =
      c.replay->Departure(device.path, StatusName(status), ExitFor(status));
  if (!departure) return status;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return RunStatus::ReplayDiverged;
}

bool ReplayRunDeparted(RunContext& c, int exitStatus) {
  if (!c.replay || c.replayDiverged || c.interrupted.load()) return false;
  const std::optional<std::string> departure = c.replay->RunDeparture(exitStatus);
  if (!departure) return false;
  c.output.Err("tzv-flash: replay diverged: " + *departure + '\n');
  c.replayDiverged = true;
  return true;
}

int CheckReplayRun(RunContext& c, int exitStatus) {
  if (!ReplayRunDeparted(c, exitStatus)) return exitStatus;
  c.report.Result(nullptr, RunStatus::ReplayDiverged, ExitFor(RunStatus::ReplayDiverged), {}, 0);
  return ExitFor(RunStatus::ReplayDiverged);
}

std::optional<std::string> ReplayMisfit(const Recording& recording, const CliOptions& options) {
  if (options.mode == Mode::List || recording.mode.empty()) return std::nullopt;
  const std::string run = options.mode == Mode::Info       ? "info"
                          : options.target == TargetLoader ? "loader"
                                                           : "app";
  if (recording.mode == run) return std::nullopt;
  return options.replay + " line 1: the recorded run was --" + recording.mode + ", this one is --" +
         run;
}

}  // namespace tzv::cli
