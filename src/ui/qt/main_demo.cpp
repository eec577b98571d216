// tarvik-zoriv-voredir-demo: the operator's window on the virtual device, or
// on a recorded one (--replay FILE [--replay-speed X]).
#include <cstdio>
#include <string>
#include <vector>

#include "ui/qt/demo_setup.h"

int main(int argc, char** argv) {
  std::string error;
  const std::optional<tzv::DemoArguments> arguments =
      tzv::ParseDemoArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  tzv::AppSetup setup = tzv::DemoSetup();
  if (arguments) setup.makeBackend = tzv::DemoBackend(*arguments, error);
  if (!setup.makeBackend) {
    std::fprintf(stderr, "tarvik-zoriv-voredir-demo: %s\n", error.c_str());
    return 2;
  }
  if (!arguments->replay.empty())
    setup.captionSuffix =
        QStringLiteral(" (replay of %1)").arg(QString::fromLocal8Bit(arguments->replay.c_str()));
  tzv::CPellmarApp theApp(argc, argv, std::move(setup));
  theApp.InitInstance();
  return 0;
}
