// Ctrl+C, Ctrl+Break and the closing of the console during a run of
// tzv-flash on Windows: instead of ending the process mid-update, they are
// handed to the main thread, which aborts the update and reports it.
#pragma once

#include <windows.h>

#include <functional>

namespace tzv::cli {

class ConsoleInterrupt {
 public:
  // Installs the console control handler; `onInterrupt` is called on the
  // system's handler thread for each event. One watch at a time.
  explicit ConsoleInterrupt(std::function<void()> onInterrupt);
  // Removes the handler and lets a waiting close or log-off event go on.
  ~ConsoleInterrupt();

  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

  // The handler itself. For the events that end the process once the handler
  // returns (the console closed, log-off, shut-down), it waits until the watch
  // is released, so the update is aborted and reported first; at most
  // `kCloseGrace`, within the system's own limit of about five seconds.
  static BOOL WINAPI HandleControl(DWORD controlType);
  static constexpr DWORD kCloseGrace = 4000;

 private:
  std::function<void()> onInterrupt_;
};

}  // namespace tzv::cli
