// The run put together: the command line read and what it alone answers
// (CommandLine, below), the devices' backend made (run_backend.cpp), then the
// job the options ask for: --list or --info (info_list.cpp), writing the image
// (flash_run.cpp) or a station (station_view.cpp).

#include "cli/flash_command.h"

#include <optional>

#include "cli/console_output.h"
#include "cli/flash_run.h"
#include "cli/run_backend.h"
#include "cli/run_report.h"
#include "cli/station_view.h"

namespace tzv::cli {
namespace {

int RunMode(const CliOptions& options, const PlatformHooks& platform, ConsoleOutput& output,
            EventQueue& events, const Interruption& interruption,
            const BackendFactory& makeHardwareBackend) {
  // Before anything is opened for writing.
  if (const std::optional<std::string> refusal = OutputRefusal(options)) {
    output.Err("tzv-flash: " + *refusal + '\n');
    return kExitUsage;
  }
  RunBackend made;
  if (const std::optional<int> refused =
          MakeRunBackend(options, platform, output, makeHardwareBackend, made)) {
    return *refused;
  }
  RunReport report(output, options);
  report.SetRecorder(made.recorder.get());
  RunContext context{options,       platform, output,       report,
                     *made.backend, events,   interruption, std::move(made.virtualDevices)};
  context.replay = made.replay;
  context.shiftSaveFailed = made.shiftSaveFailed;
  if (VirtualShift* shift = made.shift) {
    context.beginArrivals = [shift] { shift->Begin(); };
    context.arrivalsOver = [shift] { return shift->over(); };
  }
  const int status = [&] {
    if (options.mode == Mode::List) return RunList(context);
    if (options.mode == Mode::Info) return CheckReplayRun(context, RunInfo(context));
    if (options.station) return RunStation(context);
    return CheckReplayRun(context, RunFlash(context));
  }();
  if (made.recorder) {
    FinishRecording(*made.recorder, options, output, status, context.reachedDevice, interruption);
  }
  return status;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, PlatformHooks platform,
                   const BackendFactory& makeHardwareBackend) {
  CommandLine command(args, platform);
  if (const std::optional<int> answered = command.Answered()) return *answered;
  const int status = RunMode(command.options(), platform, command.output(), command.events(),
                             command.interruption(), makeHardwareBackend);
  // Still watched: a stalled output holds the end only until an interrupt.
  command.output().Flush();
  return status;
}

CommandLine::CommandLine(const std::vector<std::string>& args, const PlatformHooks& platform)
    : watch_(Watch(platform)),
      parsed_(ParseCommandLine(args)),
      output_(platform.out, platform.err, &interruption_) {}

std::shared_ptr<void> CommandLine::Watch(const PlatformHooks& platform) {
  if (!platform.watchInterrupts) return nullptr;
  return platform.watchInterrupts([this] {
    interruption_.Happen();
    events_.PostInterrupt();
  });
}

std::optional<int> CommandLine::Answered() {
  if (!parsed_.options) {
    output_.Err("tzv-flash: " + parsed_.error + "\nTry 'tzv-flash --help' for more information.\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed_.options;
  if (options.mode == Mode::Help || options.mode == Mode::Version) {
    output_.Out(options.mode == Mode::Help ? UsageText()
                                           : std::string("tzv-flash ") + TZV_VERSION + '\n');
    // Unprinted (a stalled reader, then an interrupt), it is no success.
    const bool written = output_.Flush();
    return !written || output_.outFailed() ? kExitUpdateFailed : kExitSuccess;
  }
  return std::nullopt;
}

}  // namespace tzv::cli
