// What tzv-flash does, given its options and a HID backend: list the devices
// or write one image. Returns the exit status.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "link/hid_backend.h"

namespace tzv::cli {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUpdateFailed = 1,
  kExitUsage = 2,
  kExitNoDevice = 3,
};

// Turns the operator's interrupt (Ctrl+C) into calls of the function it is
// given, until the handle it returns is released.
using InterruptHook = std::function<std::shared_ptr<void>(std::function<void()> onInterrupt)>;

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;
  InterruptHook watchInterrupts;  // none: the system's default applies
};

int RunList(HidBackend& backend, Console console);
int RunFlash(const CliOptions& options, HidBackend& backend, Console console);

using BackendFactory = std::function<std::unique_ptr<HidBackend>()>;

// The whole command: parse, pick the virtual or the real device, run.
int RunCommandLine(const std::vector<std::string>& args, Console console,
                   const BackendFactory& makeHardwareBackend);

}  // namespace tzv::cli
