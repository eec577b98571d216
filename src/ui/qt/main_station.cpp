// tarvik-zoriv-voredir-station: the production station in a window, for a
// line's operators. It takes tzv-flash --station's options (or --profile
// FILE) and opens with that station running; without any it opens stopped,
// for the operator to open a profile.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/qt/art.h"
#include "ui/qt/station_window.h"
#include "ui/qt/termination_signals.h"
#include "ui/station_shift.h"

namespace {
constexpr const char* kProgram = "tarvik-zoriv-voredir-station";
}  // namespace

int main(int argc, char** argv) {
  tzv::TerminationSignals::HoldBack();
  // Qt takes its own options (-platform, -style, ...) out of argv first.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(tzv::kStationTitle));
  QApplication::setApplicationVersion(QStringLiteral(TZV_APP_VERSION));
  QApplication::setOrganizationName(QStringLiteral("Corvane"));
  QApplication::setDesktopFileName(QString::fromLatin1(kProgram));
  QApplication::setWindowIcon(tzv::AppIcon());

  tzv::ui::ShiftSetup setup;
  bool empty = false;
  std::string error;
  // No arguments at all is no shift: the window opens stopped.
  if (!tzv::ui::ParseStationArgs(std::vector<std::string>(argv + 1, argv + argc), setup, empty,
                                 error) &&
      !empty) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }

  tzv::TerminationSignals termination;
  tzv::StationWindow window(tzv::LinuxStationPlatform());
  // The system's request to end is the operator's close: the boards being
  // written are recorded as interrupted first.
  QObject::connect(&termination, &tzv::TerminationSignals::received, &window, [&window] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    window.close();
  });
  if (!empty) {
    window.Open(std::move(setup));
    // Not once the window was closed already (a signal as it opened).
    QTimer::singleShot(0, &window, [&window] {
      if (window.isVisible()) window.Start();
    });
  }
  window.showMaximized();
  QApplication::exec();
  return window.exitStatus();
}
