/*
 * Makes the backend, lets the setup prepare its settings, then runs the main window on both.
 */
#include "ui/win32/pellmar_app.h"

#include "ui/win32/pellmar_dlg.h"

namespace tzv {

bool CPellmarApp::InitInstance() {
  const std::unique_ptr<HidBackend> backend = setup_.makeBackend();
  // This comes before the dialog, which reads the same settings key as it opens.
  if (setup_.prepareSettings) {
    SettingsStore settings(setup_.settingsKeyPath);
    setup_.prepareSettings(settings);
  }
  {
    // The window goes before the backend it uses.
    CPellmarDlg dialog(*backend, nullptr, setup_.settingsKeyPath);
    dialog.SetCaptionSuffix(setup_.captionSuffix);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  return false;
}

}  // namespace tzv
