// tzv-flash's entry and what every part of a run shares: the hooks the
// program hands in (PlatformHooks), the command line read and answered
// (CommandLine), the run's context (RunContext) and its statuses.
// RunCommandLine is the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/image_check.h"
#include "cli/interruption.h"
#include "cli/run_recorder.h"
#include "cli/run_report.h"
#include "link/hid_backend.h"
#include "sim/replay_device.h"
#include "sim/virtual_device.h"
#include "station/attempt_record.h"
#include "update/event_queue.h"
#include "update/run_status.h"

namespace tzv::cli {

// What tzv-flash does, given its options and a HID backend: list the devices,
// ask one for its boot loader's version, or write an image into one or more.
// Returns the exit status.

// Opens where a station keeps its records: the --log file at `path`, or the
// system's journal (path empty). Null with `error` set when it cannot.
using AttemptSinkOpener = std::function<std::unique_ptr<station::AttemptSink>(
    const std::string& path, std::string& error)>;

// Turns the operator's interrupt (Ctrl+C, a hang-up, SIGTERM) into calls of
// the function it is given, until the handle it returns is released.
using InterruptHook = std::function<std::shared_ptr<void>(std::function<void()> onInterrupt)>;

// What the program running tzv-flash hands in of its system: the streams,
// what they are, and the system's ways to watch interrupts, look at files and
// keep records. Each hook left empty has the fallback its comment names; the
// look at the image and the record file have none: every program hands in
// its system's.
// Built with designated initialisers, in this order.
struct PlatformHooks {
  std::ostream& out;
  std::ostream& err;
  // Standard input, where a station's scanned labels come from; none: no
  // labels can be read.
  std::istream* in = nullptr;
  bool errIsTerminal = false;
  // Standard output is a terminal too: a station's screen on standard error
  // then takes the place of the log lines.
  bool outIsTerminal = false;
  // The width of the terminal on standard error; none or 0: 80 columns.
  std::function<std::size_t()> terminalColumns = nullptr;
  // Its height; none or 0: unknown.
  std::function<std::size_t()> terminalRows = nullptr;
  InterruptHook watchInterrupts = nullptr;  // none: the system's default applies
  // The look at the image before any device is touched (required). It ends
  // early once the interruption it is given happened.
  std::function<ImageFacts(const std::string&, const Interruption*)> checkImage = nullptr;
  // Opens the file of --record (required).
  RecordFileOpener openRecordFile = nullptr;
  // A station's --log file; none: --log cannot be kept.
  AttemptSinkOpener openAttemptLog = nullptr;
  // The journal a station's results also go to; none: no journal.
  AttemptSinkOpener openJournal = nullptr;
  // The host's name, for a station's records.
  std::function<std::string()> hostName = nullptr;
};

using BackendFactory = std::function<std::unique_ptr<HidBackend>()>;

// The whole command: parse, pick the virtual or the real device, run.
int RunCommandLine(const std::vector<std::string>& args, PlatformHooks platform,
                   const BackendFactory& makeHardwareBackend);

// The run's statuses as the command line has always named them: they live
// with the updates now, where every front end reaches them.

using tzv::ExitFor;
using tzv::ExitStatus;
using tzv::NotOpenedStatus;
using tzv::RunStatus;
using tzv::StatusName;
using tzv::StatusOf;

// What every job of a tzv-flash run works with: the options, the output and
// its report, the devices' backend and the main thread's queue, and what the
// jobs tell each other as the run goes on.

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct RunContext {
  const CliOptions& options;
  const PlatformHooks& platform;
  ConsoleOutput& output;
  RunReport& report;
  HidBackend& backend;
  EventQueue& events;
  // The operator's interrupt: ends the look at the image early.
  const Interruption& interruption;
  // The virtual devices by path, for --sim-save.
  std::vector<std::pair<std::string, VirtualDevice*>> virtualDevices;
  bool saveFailed = false;
  const ReplayDevice* replay = nullptr;  // --replay
  bool replayDiverged = false;           // and a departure was told
  // The run got past its refusals to a device: what it recorded is kept.
  bool reachedDevice = false;
  // A simulated shift of boards (--sim-shift): its arrivals begin once a
  // station has seen what is present at its start, and it is over once every
  // board has come and gone. Empty for real boards, which never end.
  std::function<void()> beginArrivals = nullptr;
  std::function<bool()> arrivalsOver = nullptr;
  // --sim-save of a shift: set once a board's file could not be written.
  std::shared_ptr<const std::atomic<bool>> shiftSaveFailed = nullptr;
};

// tzv-flash's command line read, with the operator's interrupt watched from
// the start, so that a signal at any moment (during a long look at the image,
// while --help waits for its reader) ends the run with its status. What the
// command line alone answers (a usage error, --help, --version) is answered
// here.

class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, const PlatformHooks& platform);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The exit status when the command line alone ends the run (its output
  // written), or none when the options ask for a run.
  std::optional<int> Answered();

  // With a run only.
  const CliOptions& options() const { return *parsed_.options; }

  ConsoleOutput& output() { return output_; }
  EventQueue& events() { return events_; }
  const Interruption& interruption() const { return interruption_; }

 private:
  std::shared_ptr<void> Watch(const PlatformHooks& platform);

  EventQueue events_;
  Interruption interruption_;
  // Released after everything that starts a thread (those start with the
  // signals blocked): with the command line, at the very end of the run.
  std::shared_ptr<void> watch_;
  const ParseResult parsed_;
  ConsoleOutput output_;
};

}  // namespace tzv::cli
