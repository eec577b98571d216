// The operator's window: dialog template 102 with menu 130, on Qt Widgets.
//
// Threads: every handler runs on the window's thread. The update worker and
// the reply reader reach the window only through the UpdateOwner operations,
// which post their work to the window's thread and never wait for it; the
// image path they read is a copy kept under a lock. When the dialog ends, and
// at the latest when it is destroyed, the session is shut down (a running
// update aborted, the worker and the reader joined) before any widget goes.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "link/hid_backend.h"
#include "settings/settings_store.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/file_chooser.h"
#include "update/update_owner.h"
#include "update/update_session.h"

class QLineEdit;
class QMenuBar;
class QMimeData;
class QPainter;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QLabel;

namespace tzv {

class CPellmarDlg : public QDialog, public UpdateOwner {
  Q_OBJECT

 public:
  // Creates the dialog from template 102 and initialises it (OnInitDialog):
  // the link and the reply reader run from here on. `settingsKeyPath` is the
  // settings key of the operator's window unless a caller keeps its own.
  explicit CPellmarDlg(HidBackend& backend, QWidget* parent = nullptr,
                       std::string settingsKeyPath = kSettingsKeyPath);
  ~CPellmarDlg() override;

  // Runs the dialog modally until it ends: QDialog::Accepted (IDOK) or
  // QDialog::Rejected (IDCANCEL).
  int DoModal();

  // Replaces the "Browse" file dialog.
  void SetFileChooser(FileChooser chooser);

  // UpdateOwner: any thread; the work is done on the window's thread.
  void AppendLog(std::string text) override;
  std::string ImagePath() override;
  void SetProgressRange(std::uint32_t low, std::uint32_t high) override;
  void SetProgressPos(std::uint32_t position) override;
  void UpdateEnded(UpdateTarget target, UpdateOutcome outcome) override;

  // The handlers of the message map.
  bool OnInitDialog();
  void OnUpgrade();
  void OnBrowse();
  void OnFirmwareKind(int id);
  void OnImagePathKillFocus();
  void OnPaint(QPainter& painter);
  void OnCtlColor(QWidget* control);
  void OnExit();
  void OnAbout();
  int OnDeviceChange(std::uint32_t eventType, const DeviceNotice* eventData);
  void OnOK();
  void OnCancel();
  // A file dropped on the window: what choosing it with "Browse" does.
  void OnDropFiles(const QString& path);

  // UpdateData: towards the members (true) or towards the controls (false).
  void DoDataExchange(bool saveAndValidate);

  // The control of an id (GetDlgItem); null for an unknown id.
  QWidget* GetDlgItem(int id) const;
  // The log box's text with "\r\n" line ends.
  std::string LogText() const;
  UpdateSession& session() { return *session_; }

  QIcon m_hIcon;
  std::string m_strImagePath;
  SettingsStore m_settings;
  std::string m_strLog;
  QLineEdit* m_editImagePath = nullptr;
  QProgressBar* m_progress = nullptr;

 signals:
  // After the worker's last log line has reached the box.
  void updateEnded(int target, bool success);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 public slots:
  void done(int result) override;

 private:
  // Runs `work` on the window's thread, after everything posted before it.
  template <typename Work>
  void Post(Work work);
  void AppendLogNow(const std::string& text);
  void ShutdownSession();
  // OnBrowse after the file dialog: the box, the member and the stored path.
  void TakeChosenImage(const QString& path);
  // F10: the menu bar's keyboard mode on or off, as a tap of Alt.
  void ToggleMenuKeyboardMode();
  // Alt pressed and released alone, anywhere on the window, toggles too.
  void WatchForAltTap(QObject* watched, QEvent* event);
  // A drag or drop of files, wherever on the window it lands: one image file
  // is taken, anything else refused. False when the event carries no files.
  bool HandleFileDrag(QEvent* event);

  BuiltDialog built_;
  QPlainTextEdit* log_ = nullptr;
  QRadioButton* loader_ = nullptr;
  QRadioButton* app_ = nullptr;
  QRadioButton* usb_ = nullptr;
  QPushButton* upgrade_ = nullptr;
  QLabel* title_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  QImage logo_;
  FileChooser chooser_ = RunFileDialog;
  // An Alt press with no other key or click before its release; and the
  // window's own taps of Alt, which are not the operator's.
  bool altTapPending_ = false;
  bool tappingAlt_ = false;
  // Where the last file chosen with "Browse" (or dropped) was.
  std::string lastChosenFolder_;

  // The path box's text for the worker, which must not wait for this thread.
  std::mutex imagePathMutex_;
  std::string imagePathCopy_;

  std::unique_ptr<UpdateSession> session_;
  bool sessionRunning_ = false;  // window's thread only
};

}  // namespace tzv
