// Tarvik Zoriv Voredir Station.exe: the production station in a window for
// line operators. It takes tzv-flash --station's command line (or --profile
// FILE) and opens with the station running; with no arguments it opens
// stopped, for the operator to open a profile.
#include <windows.h>

#include <string>
#include <vector>

#include "link/win32/win32_hid_backend.h"
#include "ui/win32/station_window.h"

namespace {
constexpr const char* kCaption = "Tarvik Zoriv Voredir Station";
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  // The arguments as tzv-flash.exe takes them: the ANSI code page's text.
  const std::vector<std::string> args(__argv + 1, __argv + __argc);
  // A program without a console: what it has to say is shown where it can be seen.
  if (const std::string answer = tzv::ui::StationWindowAnswer(
          args, "\"Tarvik Zoriv Voredir Station.exe\"", TZV_APP_VERSION);
      !answer.empty()) {
    MessageBoxA(nullptr, answer.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  tzv::ui::ShiftSetup setup;
  bool empty = false;
  std::string error;
  if (!tzv::ui::ParseStationArgs(args, setup, empty, error) && !empty) {
    MessageBoxA(nullptr, error.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return 2;
  }
  tzv::StationWindow window([] { return tzv::MakeWin32HidBackend(); },
                            tzv::FillWindowsStationPlatform);
  window.SetQuitOnDestroy(true);
  if (!window.Create()) return 1;
  // A station's screen shows the station only: maximized, unless the
  // shortcut asks for something else (minimized).
  ShowWindow(window.window(),
             show == SW_SHOWNORMAL || show == SW_SHOWDEFAULT ? SW_SHOWMAXIMIZED : show);
  UpdateWindow(window.window());
  if (!empty) window.StartShift(setup);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.window() && IsDialogMessageW(window.window(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return window.exitStatus();
}
