// tzv-flash.exe: writes a firmware image into the device from the Windows
// command line. Options, output and exit statuses are those of Linux.
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "cli/image_check.h"
#include "cli/win32/console_interrupt.h"
#include "cli/win32/handle_stream.h"
#include "cli/win32/record_file_win32.h"
#include "link/win32/win32_hid_backend.h"
#include "station/attempt_log_file.h"
#include "station/station_host.h"

namespace {

// The progress bar redraws its line with terminal control sequences, which a
// console shows as such only with virtual terminal processing (Windows 10 and
// later); elsewhere the bar is left out rather than drawn as garbage.
bool ErrorConsoleTakesControlSequences() {
  if (!_isatty(_fileno(stderr))) return false;
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminalProcessing) != 0 ||
         SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
}

// The width of the console window that shows standard error; 0 when that is
// no console (the bar then assumes 80 columns).
std::size_t ErrorConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

// The height of that window; 0 when it is no console.
std::size_t ErrorConsoleRows() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Never destroyed: an output writer stuck on a stalled pipe after an
  // interrupt may still hold them while the process ends.
  static auto* const out = new tzv::cli::HandleStream(GetStdHandle(STD_OUTPUT_HANDLE));
  static auto* const err = new tzv::cli::HandleStream(GetStdHandle(STD_ERROR_HANDLE));
  static auto* const in = new tzv::cli::HandleInput(GetStdHandle(STD_INPUT_HANDLE));
  const tzv::cli::PlatformHooks platform{
      .out = *out,
      .err = *err,
      .in = in,
      .errIsTerminal = ErrorConsoleTakesControlSequences(),
      .outIsTerminal = _isatty(_fileno(stdout)) != 0,
      .terminalColumns = ErrorConsoleColumns,
      .terminalRows = ErrorConsoleRows,
      .watchInterrupts =
          [](std::function<void()> onInterrupt) {
            return std::make_shared<tzv::cli::ConsoleInterrupt>(std::move(onInterrupt));
          },
      .checkImage = tzv::cli::CheckImage,
      .openRecordFile = tzv::cli::OpenRecordFileWin32,
      .openAttemptLog =
          [](const std::string& path, std::string& error) {
            return std::unique_ptr<tzv::station::AttemptSink>(
                tzv::station::AttemptLogFile::Open(path, error));
          },
      .hostName = tzv::station::HostName,
  };
  return tzv::cli::RunCommandLine(args, platform, [] { return tzv::MakeWin32HidBackend(); });
}
