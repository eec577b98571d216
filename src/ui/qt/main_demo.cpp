// tarvik-zoriv-voredir-demo: the operator's window on the virtual device, or
// on a recorded one (--replay FILE [--replay-speed X]).
#include <cstdio>
#include <string>
#include <vector>

#include "ui/qt/demo_setup.h"

namespace {
constexpr const char* kProgram = "tarvik-zoriv-voredir-demo";
}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<tzv::DemoArguments> arguments =
      tzv::ParseDemoArguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!arguments) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), tzv::DemoUsage(kProgram).c_str());
    return 2;
  }
  if (arguments->help) {
    std::fputs(tzv::DemoUsage(kProgram).c_str(), stdout);
    // Asked for the text: a text that could not be written is a failure.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  tzv::AppSetup setup = tzv::DemoSetup();
  setup.makeBackend = tzv::DemoBackend(*arguments, error);
  if (!setup.makeBackend) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }
  if (!arguments->replay.empty())
    setup.captionSuffix =
        QStringLiteral(" (replay of %1)").arg(QString::fromLocal8Bit(arguments->replay.c_str()));
  tzv::CPellmarApp theApp(argc, argv, std::move(setup));
  theApp.InitInstance();
  return 0;
}
