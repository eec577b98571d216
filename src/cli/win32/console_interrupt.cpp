#include "cli/win32/console_interrupt.h"

#include <mutex>

namespace tzv::cli {
namespace {

// The handler runs on a thread the system starts; it finds the watch here.
std::mutex watchMutex;
ConsoleInterrupt* activeWatch = nullptr;

// Set while no watch runs. Process-wide and never closed: a close event's
// handler may still wait on it after the watch has gone.
HANDLE ReleasedEvent() {
  static const HANDLE released = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return released;
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  {
    std::lock_guard lock(watchMutex);
    activeWatch = this;
    if (HANDLE released = ReleasedEvent()) ResetEvent(released);
  }
  SetConsoleCtrlHandler(HandleControl, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() {
  SetConsoleCtrlHandler(HandleControl, FALSE);
  {
    std::lock_guard lock(watchMutex);
    activeWatch = nullptr;
    if (HANDLE released = ReleasedEvent()) SetEvent(released);
  }
}

BOOL WINAPI ConsoleInterrupt::HandleControl(DWORD controlType) {
  HANDLE released = nullptr;
  {
    std::lock_guard lock(watchMutex);
    if (activeWatch == nullptr) return FALSE;  // the system's default applies
    activeWatch->onInterrupt_();
    if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT ||
        controlType == CTRL_SHUTDOWN_EVENT) {
      released = ReleasedEvent();
    }
  }
  if (released) WaitForSingleObject(released, kCloseGrace);
  return TRUE;
}

}  // namespace tzv::cli
