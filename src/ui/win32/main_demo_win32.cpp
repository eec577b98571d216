// Tarvik Zoriv Voredir Demo.exe: the operator's window on the virtual device,
// or on a recorded one (--replay FILE [--replay-speed X]).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/win32/demo_setup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string error;
  const std::optional<tzv::DemoArguments> arguments =
      tzv::ParseDemoArguments(std::vector<std::string>(__argv + 1, __argv + __argc), error);
  tzv::AppSetup setup = tzv::DemoSetup(tzv::SampleImageBesideProgram());
  if (arguments) setup.makeBackend = tzv::DemoBackend(*arguments, error);
  if (!setup.makeBackend) {
    // A program without a console: the refusal is shown where it can be seen.
    MessageBoxA(nullptr, error.c_str(), "Tarvik Zoriv Voredir Demo", MB_OK | MB_ICONERROR);
    return 2;
  }
  if (!arguments->replay.empty()) setup.captionSuffix = " (replay of " + arguments->replay + ")";
  tzv::CPellmarApp theApp(std::move(setup));
  theApp.InitInstance();
  return 0;
}
