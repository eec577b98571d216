// What tzv-flash does, given its options and a HID backend: list the devices,
// ask one for its boot loader's version, or write an image into one or more.
// Returns the exit status.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/image_check.h"
#include "cli/run_recorder.h"
#include "link/hid_backend.h"
#include "station/attempt_record.h"
#include "update/run_status.h"

namespace tzv::cli {

// Opens where a station keeps its records: the --log file at `path`, or the
// system's journal (path empty). Null with `error` set when it cannot.
using AttemptSinkOpener = std::function<std::unique_ptr<station::AttemptSink>(
    const std::string& path, std::string& error)>;

// Turns the operator's interrupt (Ctrl+C, a hang-up, SIGTERM) into calls of
// the function it is given, until the handle it returns is released.
using InterruptHook = std::function<std::shared_ptr<void>(std::function<void()> onInterrupt)>;

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;
  InterruptHook watchInterrupts;  // none: the system's default applies
  // The width of the terminal on standard error; none or 0: 80 columns.
  std::function<std::size_t()> terminalColumns;
  // The look at the image before any device is touched; none: the portable
  // one. It ends early once the flag it is given is set (an interrupt).
  std::function<ImageFacts(const std::string&, const std::atomic<bool>*)> checkImage;
  // Opens the file of --record; none: the portable one.
  RecordFileOpener openRecordFile = nullptr;
  // Standard output is a terminal too: a station's screen on standard error
  // then takes the place of the log lines.
  bool outIsTerminal = false;
  // A station's --log file; none: --log cannot be kept.
  AttemptSinkOpener openAttemptLog = nullptr;
  // The journal a station's results also go to; none: no journal.
  AttemptSinkOpener openJournal = nullptr;
  // The host's name, for a station's records.
  std::function<std::string()> hostName = nullptr;
  // The height of the terminal on standard error, as terminalColumns is its
  // width (kept last, for the positional starts of a Console); none or 0:
  // unknown.
  std::function<std::size_t()> terminalRows = nullptr;
  // Standard input, where a station's scanned labels come from; none: no
  // labels can be read.
  std::istream* in = nullptr;
};

using BackendFactory = std::function<std::unique_ptr<HidBackend>()>;

// The whole command: parse, pick the virtual or the real device, run.
int RunCommandLine(const std::vector<std::string>& args, Console console,
                   const BackendFactory& makeHardwareBackend);

}  // namespace tzv::cli
