// tzv-flash: writes a firmware image into the device from the command line.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "cli/interrupt_watch.h"
#include "cli/posix_process.h"
#include "link/linux/linux_hid_backend.h"

int main(int argc, char** argv) {
  tzv::cli::PrepareProcess();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Never destroyed: an output writer stuck on a stalled pipe after an
  // interrupt may still hold them while the process ends.
  static auto* const out = new tzv::cli::DescriptorStream(STDOUT_FILENO);
  static auto* const err = new tzv::cli::DescriptorStream(STDERR_FILENO);
  const tzv::cli::Console console{
      *out,
      *err,
      isatty(STDERR_FILENO) == 1,
      [](std::function<void()> onInterrupt) {
        return std::make_shared<tzv::cli::InterruptWatch>(std::move(onInterrupt));
      },
      [] { return tzv::cli::TerminalColumns(STDERR_FILENO); },
      tzv::cli::CheckImage};
  return tzv::cli::RunCommandLine(args, console, [] { return tzv::MakeLinuxHidBackend(); });
}
