// tzv-flash: writes a firmware image into the device from the command line.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "cli/posix.h"
#include "link/linux/linux_hid_backend.h"
#include "station/attempt_log_file.h"
#include "station/linux/journal_sink.h"
#include "station/station_host.h"

namespace {

// Before any other code of the program runs, static constructors included: a
// signal from then on waits for the watch (a run that has barely started
// still ends with its status and result, not by the signal).
void BlockSignalsAtStart(int, char**, char**) {
  tzv::cli::BlockTerminationSignals();
}
__attribute__((section(".preinit_array"),
               used)) void (*const kBlockSignalsAtStart)(int, char**, char**) = BlockSignalsAtStart;

// A terminal that takes the bar's control sequences: not TERM=dumb (Emacs'
// shell, some serial consoles), nor one with no TERM at all.
bool TakesControlSequences() {
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  tzv::cli::PrepareProcess();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Never destroyed: an output writer stuck on a stalled pipe after an
  // interrupt may still hold them while the process ends.
  static auto* const out = new tzv::cli::DescriptorStream(STDOUT_FILENO);
  static auto* const err = new tzv::cli::DescriptorStream(STDERR_FILENO);
  const tzv::cli::PlatformHooks platform{
      .out = *out,
      .err = *err,
      .in = &std::cin,
      .errIsTerminal = isatty(STDERR_FILENO) == 1 && TakesControlSequences(),
      .outIsTerminal = isatty(STDOUT_FILENO) == 1,
      .terminalColumns = [] { return tzv::cli::TerminalColumns(STDERR_FILENO); },
      .terminalRows = [] { return tzv::cli::TerminalRows(STDERR_FILENO); },
      .watchInterrupts =
          [](std::function<void()> onInterrupt) {
            return std::make_shared<tzv::cli::InterruptWatch>(std::move(onInterrupt));
          },
      .checkImage = tzv::cli::CheckImage,
      .openRecordFile = tzv::cli::OpenRecordFile,
      .openAttemptLog =
          [](const std::string& path, std::string& error) {
            return std::unique_ptr<tzv::station::AttemptSink>(
                tzv::station::AttemptLogFile::Open(path, error));
          },
      .openJournal =
          [](const std::string&, std::string&) {
            return std::unique_ptr<tzv::station::AttemptSink>(
                std::make_unique<tzv::station::JournalSink>());
          },
      .hostName = tzv::station::HostName,
  };
  return tzv::cli::RunCommandLine(args, platform, [] { return tzv::MakeLinuxHidBackend(); });
}
