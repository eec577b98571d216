// The operator's window on plain Win32: dialog template 102 with menu 130.
//
// Threads: every handler runs on the window's thread. The update worker and
// the reply reader reach the window only through the UpdateOwner operations,
// which queue their work for the window's thread and post it a wake-up; they
// never wait for it. The image path they read is a copy kept under a lock.
// When the dialog ends, and at the latest when it is destroyed, the session
// is shut down (a running update aborted, the worker and the reader joined)
// before the window goes.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/hid_backend.h"
#include "settings/settings_store.h"
#include "ui/win32/file_chooser.h"
#include "update/update_owner.h"
#include "update/update_session.h"

namespace tzv {

class CPellmarDlg : public UpdateOwner {
 public:
  explicit CPellmarDlg(HidBackend& backend, HWND parent = nullptr,
                       std::string settingsKeyPath = kSettingsKeyPath);
  ~CPellmarDlg() override;
  CPellmarDlg(const CPellmarDlg&) = delete;
  CPellmarDlg& operator=(const CPellmarDlg&) = delete;

  // Runs the dialog modally until it ends: IDOK or IDCANCEL, -1 when it
  // could not be created.
  INT_PTR DoModal();
  // Creates the dialog without running it (the caller pumps the messages);
  // null when it could not be created.
  HWND Create();

  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // Called on the window's thread after the worker's last log line is shown.
  void SetUpdateEndedListener(std::function<void(UpdateTarget, bool)> listener) {
    endedListener_ = std::move(listener);
  }
  // Appended to the caption (the demo names its virtual device there).
  void SetCaptionSuffix(std::string suffix) { captionSuffix_ = std::move(suffix); }

  // UpdateOwner: any thread; the work is done on the window's thread.
  void AppendLog(std::string text) override;
  std::string ImagePath() override;
  void SetProgressRange(std::uint32_t low, std::uint32_t high) override;
  void SetProgressPos(std::uint32_t position) override;
  void UpdateEnded(UpdateTarget target, UpdateOutcome outcome) override;

  // The handlers of the message map.
  BOOL OnInitDialog();
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnUpgrade();
  LRESULT OnDeviceChange(WPARAM eventType, LPARAM eventData);
  void OnBrowse();
  void OnExit();
  void OnAbout();
  void OnFirmwareKind(UINT id);
  void OnImagePathKillFocus();
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT message);
  void OnOK();
  void OnCancel();

  // UpdateData: towards the members (true) or towards the controls (false).
  void DoDataExchange(bool saveAndValidate);

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  UpdateSession& session() { return *session_; }

  HWND m_hWnd = nullptr;
  HICON m_hIcon = nullptr;
  std::string m_strImagePath;
  SettingsStore m_settings;
  std::string m_strLog;
  HWND m_editImagePath = nullptr;
  HWND m_progress = nullptr;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void HandleCommand(WORD id, WORD code);

  void Post(std::function<void()> work);
  void RunPosted();
  void AppendLogNow(const std::string& text);
  void ImagePathChanged();
  void EndDialog(INT_PTR result);
  void ShutdownSession();

  HidBackend& backend_;
  HWND parent_;
  bool modal_ = false;
  HFONT titleFont_ = nullptr;
  FileChooser chooser_ = RunOpenFileDialog;
  std::function<void(UpdateTarget, bool)> endedListener_;
  std::string captionSuffix_;

  // Work for the window's thread, from any thread.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  HWND postTarget_ = nullptr;  // under postedMutex_: null once the window goes

  // The path box's text for the worker, which must not wait for this thread.
  std::mutex imagePathMutex_;
  std::string imagePathCopy_;

  std::unique_ptr<UpdateSession> session_;
  bool sessionRunning_ = false;  // window's thread only
};

// The message that wakes the window for posted work.
inline constexpr UINT kRunPostedMessage = WM_APP + 1;

}  // namespace tzv
