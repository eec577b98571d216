/*
 * Sets the application's identity, then runs its single window from backend creation to close. The
 * dialog's modal loop serves as the event loop, so main calls no exec().
 */
#include "ui/qt/pellmar_app.h"

#include "ui/qt/art.h"
#include "ui/qt/pellmar_dlg.h"

namespace tzv {

CPellmarApp::CPellmarApp(int& argc, char** argv, AppSetup setup)
    : QApplication(argc, argv), setup_(std::move(setup)) {
  setApplicationName(QString::fromLatin1(kApplicationName));
  setApplicationVersion(QStringLiteral(TZV_APP_VERSION));
  setOrganizationName(QStringLiteral("Corvane"));
  setDesktopFileName(QStringLiteral("tarvik-zoriv-voredir"));
  setWindowIcon(AppIcon());
}

bool CPellmarApp::InitInstance() {
  // Must not be null, as it is dereferenced below.
  const std::unique_ptr<HidBackend> backend = setup_.makeBackend();
  if (setup_.prepareSettings) {
    // The dialog's constructor reads the stored kind and path, so changes must be made before it.
    SettingsStore settings(setup_.settingsKeyPath);
    setup_.prepareSettings(settings);
  }
  {
    // The window goes before the backend it uses.
    CPellmarDlg dialog(*backend, nullptr, setup_.settingsKeyPath);
    if (!setup_.captionSuffix.isEmpty()) {
      dialog.setWindowTitle(dialog.windowTitle() + setup_.captionSuffix);
    }
    // Points to a local, so it is reset before the dialog is destroyed.
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  return false;
}

}  // namespace tzv
