// tzv-flash.exe: writes a firmware image into the device from the Windows
// command line. Options, output and exit statuses are those of Linux.
#include <io.h>
#include <stdio.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "cli/win32/console_interrupt.h"
#include "link/win32/win32_hid_backend.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tzv::cli::Console console{
      std::cout, std::cerr, _isatty(_fileno(stderr)) != 0, [](std::function<void()> onInterrupt) {
        return std::make_shared<tzv::cli::ConsoleInterrupt>(std::move(onInterrupt));
      }};
  return tzv::cli::RunCommandLine(args, console, [] { return tzv::MakeWin32HidBackend(); });
}
