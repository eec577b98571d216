// Tarvik Zoriv Voredir Demo.exe: the operator's window on the virtual device,
// or on a recorded one (--replay FILE [--replay-speed X]).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/win32/demo_setup.h"

namespace {
constexpr const char* kCaption = "Tarvik Zoriv Voredir Demo";
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string error;
  const std::optional<tzv::DemoArguments> arguments =
      tzv::ParseDemoArguments(std::vector<std::string>(__argv + 1, __argv + __argc), error);
  // A program without a console: what it has to say is shown where it can be seen.
  if (!arguments) {
    const std::string text = error + "\n\n" + tzv::DemoUsage("\"Tarvik Zoriv Voredir Demo.exe\"");
    MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return 2;
  }
  if (arguments->help) {
    MessageBoxA(nullptr, tzv::DemoUsage("\"Tarvik Zoriv Voredir Demo.exe\"").c_str(), kCaption,
                MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  tzv::AppSetup setup = tzv::DemoSetup(tzv::SampleImageBesideProgram());
  setup.makeBackend = tzv::DemoBackend(*arguments, error);
  if (!setup.makeBackend) {
    MessageBoxA(nullptr, error.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return 2;
  }
  if (!arguments->replay.empty()) setup.captionSuffix = " (replay of " + arguments->replay + ")";
  tzv::CPellmarApp theApp(std::move(setup));
  theApp.InitInstance();
  return 0;
}
