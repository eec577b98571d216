// The application object: one modal run of the main window, then the end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/hid_backend.h"
#include "settings/settings_store.h"

namespace tzv {

class CPellmarDlg;

// What differs between the operator's program and the demo.
struct AppSetup {
  std::function<std::unique_ptr<HidBackend>()> makeBackend;
  std::string settingsKeyPath = kSettingsKeyPath;
  std::string captionSuffix;
  std::function<void(SettingsStore&)> prepareSettings;  // before the window opens
};

class CPellmarApp {
 public:
  explicit CPellmarApp(AppSetup setup) : setup_(std::move(setup)) {}

  // Runs the main window modally and returns FALSE: no message loop follows.
  bool InitInstance();

  CPellmarDlg* m_pMainWnd = nullptr;

 private:
  AppSetup setup_;
};

}  // namespace tzv
