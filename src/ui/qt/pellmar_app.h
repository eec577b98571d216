// The application: the frame around the main window. It runs the window
// modally once and then ends, as the original's InitInstance does.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "link/hid_backend.h"
#include "settings/settings_store.h"

namespace tzv {

class CPellmarDlg;

inline constexpr const char* kApplicationName = "Tarvik Zoriv Voredir";

// What differs between the program on the real device and the demo.
struct AppSetup {
  std::function<std::unique_ptr<HidBackend>()> makeBackend;
  std::string settingsKeyPath = kSettingsKeyPath;
  QString captionSuffix;  // appended to the window's caption
  // Runs on the settings before the window opens (the demo's first start).
  std::function<void(SettingsStore&)> prepareSettings;
};

class CPellmarApp : public QApplication {
  Q_OBJECT

 public:
  CPellmarApp(int& argc, char** argv, AppSetup setup);

  // Runs the main window modally and returns FALSE: the program ends when the
  // window does.
  bool InitInstance();

  CPellmarDlg* m_pMainWnd = nullptr;

 private:
  AppSetup setup_;
};

}  // namespace tzv
