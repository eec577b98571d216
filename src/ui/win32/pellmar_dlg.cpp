/*
 * Runs the main window: DialogProc finds the object behind a message, and HandleMessage and
 * HandleCommand pass it to the handlers. The handlers keep the operator's choices in the settings
 * and start updates on the session, which answers through the UpdateOwner methods. Except for
 * ImagePath, those methods queue closures with Post, and RunPosted executes them in order on the
 * window's thread. The post target is set before the session starts, and the session is shut down
 * before the window is destroyed.
 */
#include "ui/win32/pellmar_dlg.h"

#include <commctrl.h>

#include <algorithm>
#include <limits>

#include "link/win32/device_notices.h"
#include "link/win32/win32_hid_backend.h"
#include "ui/win32/about_dlg.h"
#include "ui/win32/win32_ids.h"
#include "ui/window_decisions.h"

namespace tzv {
namespace {

// The title label's font: a cell height of 44, Arial, as the window's
// design gives it.
HFONT CreateTitleFont() {
  return CreateFontA(44, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, "Arial");
}

// The reported length is only an upper bound, so the buffer is cut to what was really copied. A
// text of 5 characters gets 6 bytes, one for the terminator, and comes back with 5.
std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// The bar's range and position are ints; an image has far fewer blocks.
LPARAM ProgressValue(std::uint32_t value) {
  // Larger values are held at 2147483646, so 3000000000 does not turn negative when the bar reads
  // it as an int.
  constexpr auto kLargest = static_cast<std::uint32_t>(std::numeric_limits<int>::max() - 1);
  return static_cast<LPARAM>(std::min(value, kLargest));
}

bool IsChecked(HWND button) {
  return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// A template at 0, 0 without DS_CENTER opens centred on the work area, as
// the dialog framework of the original program places it.
void CentreOnWorkArea(HWND window) {
  RECT area;
  RECT frame;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) || !GetWindowRect(window, &frame)) {
    return;
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // In a work area 1920 wide, a window of 800 starts 560 from the left edge. One wider than the
  // area would give a negative offset, so it starts at the edge and its caption stays reachable.
  const int x = area.left + std::max(0L, (area.right - area.left - width) / 2);
  const int y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CPellmarDlg::CPellmarDlg(HidBackend& backend, HWND parent, std::string settingsKeyPath)
    : m_settings(std::move(settingsKeyPath)), backend_(backend), parent_(parent) {
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP_ICON));
  // Only built here; OnInitDialog starts it, once there is a window to post to.
  session_ = std::make_unique<UpdateSession>(backend_, *this);
}

CPellmarDlg::~CPellmarDlg() {
  ShutdownSession();
  // Only a window from Create() is destroyed here, since DialogBoxParamA destroys its own.
  // WM_DESTROY comes back into HandleMessage during this call, so the session object is released
  // only afterwards.
  if (m_hWnd && !modal_ && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  session_.reset();
  if (titleFont_) DeleteObject(titleFont_);
}

INT_PTR CPellmarDlg::DoModal() {
  // The progress bar's window class, which the template names.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // Set before the dialog exists, because EndDialog chooses by it how to close the window.
  modal_ = true;
  return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN_WINDOW), parent_,
                         DialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CPellmarDlg::Create() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  modal_ = false;
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN_WINDOW), parent_,
                            DialogProc, reinterpret_cast<LPARAM>(this));
}

// WM_INITDIALOG brings the object's pointer in lParam, and DWLP_USER keeps it for later messages.
// Messages that arrive earlier, such as WM_SETFONT, find null there and get the default handling.
INT_PTR CALLBACK CPellmarDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CPellmarDlg*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    self->m_hWnd = window;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CPellmarDlg*>(GetWindowLongPtrA(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->HandleMessage(message, wParam, lParam);
}

INT_PTR CPellmarDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case WM_DEVICECHANGE:
      // A dialog procedure's return value only says that the message was handled; the real answer
      // to the system goes into DWLP_MSGRESULT.
      SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, OnDeviceChange(wParam, lParam));
      return TRUE;
    case WM_COMMAND:
      HandleCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
      // The colour messages are an exception to that rule: the brush itself is the return value.
      return reinterpret_cast<INT_PTR>(
          OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message));
    case kRunPostedMessage:
      RunPosted();
      return TRUE;
    case WM_DESTROY:
      // This also covers a window destroyed without passing through EndDialog; after EndDialog the
      // call does nothing. With the target then cleared, Post drops later work instead of posting
      // to a dead handle.
      ShutdownSession();
      {
        std::lock_guard lock(postedMutex_);
        postTarget_ = nullptr;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void CPellmarDlg::HandleCommand(WORD id, WORD code) {
  switch (id) {
    case IDC_UPGRADE:
      if (code == BN_CLICKED) OnUpgrade();
      break;
    case IDC_BROWSE:
      if (code == BN_CLICKED) OnBrowse();
      break;
    case ID_MENU_EXIT:
      OnExit();
      break;
    case ID_MENU_ABOUT:
      OnAbout();
      break;
    case IDC_LOADER:
    case IDC_APP:
      if (code == BN_CLICKED) OnFirmwareKind(id);
      break;
    case IDC_IMAGE_PATH:
      if (code == EN_KILLFOCUS) OnImagePathKillFocus();
      // A single-line box also sends EN_CHANGE when SetWindowTextA fills it, so paths set by the
      // program reach the worker's copy as well as typed ones.
      if (code == EN_CHANGE) ImagePathChanged();
      break;
    case IDOK:
      OnOK();
      break;
    case IDCANCEL:
      OnCancel();
      break;
    default:
      break;
  }
}

BOOL CPellmarDlg::OnInitDialog() {
  {
    std::lock_guard lock(postedMutex_);
    // Must precede the start of the session, because Post discards work while the target is null.
    postTarget_ = m_hWnd;
  }
  // This call also fetches the handles of the path box and the progress bar, which the code below
  // and the progress updates use.
  DoDataExchange(false);
  CentreOnWorkArea(m_hWnd);
  if (!captionSuffix_.empty())
    SetWindowTextA(m_hWnd, (WindowText(m_hWnd) + captionSuffix_).c_str());
  // The log box holds as much as the system allows, not the default 32 KB.
  SendMessageA(GetDlgItem(IDC_LOG), EM_LIMITTEXT, 0, 0);

  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  titleFont_ = CreateTitleFont();
  SendMessageA(GetDlgItem(IDC_TITLE), WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);

  // Notices come to this window, which hands them to the link.
  if (auto* windows = dynamic_cast<Win32HidBackend*>(&backend_)) windows->SetNoticeWindow(m_hWnd);
  session_->Start([](DeviceNotice) {});
  sessionRunning_ = true;

  // The stored kind is the button's own control id, so it leads straight to the button to check.
  SendMessageA(GetDlgItem(static_cast<int>(KindToCheckAtStart(m_settings))), BM_SETCHECK,
               BST_CHECKED, 0);
  if (const std::optional<std::string> path = PathToShowAtStart(m_settings)) {
    SetWindowTextA(m_editImagePath, path->c_str());
  }
  SendMessageA(GetDlgItem(IDC_USB), BM_SETCHECK, BST_CHECKED, 0);
  // Fills the worker's copy whether or not the box has sent a change notice.
  ImagePathChanged();
  return TRUE;
}

void CPellmarDlg::DoDataExchange(bool saveAndValidate) {
  const HWND log = GetDlgItem(IDC_LOG);
  const HWND path = GetDlgItem(IDC_IMAGE_PATH);
  if (saveAndValidate) {
    m_strLog = WindowText(log);
    m_strImagePath = WindowText(path);
  } else {
    SetWindowTextA(log, m_strLog.c_str());
    SetWindowTextA(path, m_strImagePath.c_str());
  }
  // The handles are refreshed in both directions.
  m_editImagePath = path;
  m_progress = GetDlgItem(IDC_PROGRESS);
}

// BeginPaint and EndPaint enclose both branches: without them the area would stay invalid and
// WM_PAINT would keep coming.
void CPellmarDlg::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(m_hWnd, &paint);
  if (IsIconic(m_hWnd)) {
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(m_hWnd, &client);
    // Centres the icon, rounding a half pixel up: a client width of 35 and an icon of 32 give (35
    // - 32 + 1) / 2 = 2.
    DrawIcon(dc, (client.right - client.left - cx + 1) / 2,
             (client.bottom - client.top - cy + 1) / 2, m_hIcon);
  } else {
    const HBITMAP logo = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO));
    const HDC memory = CreateCompatibleDC(dc);
    if (logo && memory) {
      const HGDIOBJ previous = SelectObject(memory, logo);
      // White pixels of the logo are skipped, so the dialog's background shows through them.
      TransparentBlt(dc, 7, 5, 186, 45, memory, 0, 0, 186, 45, RGB(255, 255, 255));
      // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
      // back first.
      SelectObject(memory, previous);
    }
    if (memory) DeleteDC(memory);
    if (logo) DeleteObject(logo);
  }
  EndPaint(m_hWnd, &paint);
}

HCURSOR CPellmarDlg::OnQueryDragIcon() {
  return static_cast<HCURSOR>(m_hIcon);
}

void CPellmarDlg::OnUpgrade() {
  SetWindowTextA(GetDlgItem(IDC_LOG), "");
  const UpdateTarget target =
      TargetForKinds(IsChecked(GetDlgItem(IDC_LOADER)), IsChecked(GetDlgItem(IDC_APP)));
  // With no kind checked, or after shutdown, a click does no more than clear the log.
  if (target == TargetNone || !sessionRunning_) return;
  session_->engine.StartUpdate(target);
}

LRESULT CPellmarDlg::OnDeviceChange(WPARAM eventType, LPARAM eventData) {
  // TRUE agrees to a query, so a stopped session does not hold up a device's removal.
  if (!sessionRunning_) return TRUE;
  const std::optional<DeviceNotice> notice = NoticeFromDeviceChange(eventType, eventData);
  // An event that yields no notice is still passed on, with a null pointer.
  return session_->link.HandleDeviceChange(static_cast<std::uint32_t>(eventType),
                                           notice ? &*notice : nullptr);
}

void CPellmarDlg::OnBrowse() {
  // Owned by the main window, as the framework gives a file dialog without a parent.
  const std::optional<std::string> chosen = chooser_(m_hWnd, BrowseRequest());
  if (!chosen) return;
  m_strImagePath = *chosen;
  SetWindowTextA(m_editImagePath, m_strImagePath.c_str());
  // Only a browsed path is stored; a typed one goes no further than the members and the worker's
  // copy.
  StoreBrowsedPath(m_settings, IsChecked(GetDlgItem(IDC_LOADER)), IsChecked(GetDlgItem(IDC_APP)),
                   m_strImagePath);
}

void CPellmarDlg::OnExit() {
  OnCancel();
}

void CPellmarDlg::OnAbout() {
  // No parent given: the main window owns the box, as the framework would do.
  AboutDlg about(m_hWnd);
  about.DoModal();
}

void CPellmarDlg::OnFirmwareKind(UINT id) {
  // The choice is saved at once, and the path stored for that kind replaces whatever the box
  // holds, typed text included.
  if (const std::optional<std::string> path =
          ChooseFirmwareKind(m_settings, static_cast<int>(id))) {
    SetWindowTextA(m_editImagePath, path->c_str());
  }
}

void CPellmarDlg::OnImagePathKillFocus() {
  DoDataExchange(true);
}

HBRUSH CPellmarDlg::OnCtlColor(HDC dc, HWND control, UINT message) {
  // The system's own colours and brush, then red text for the title.
  const auto brush = reinterpret_cast<HBRUSH>(DefWindowProcA(
      m_hWnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  if (control && GetDlgCtrlID(control) == IDC_TITLE) SetTextColor(dc, RGB(255, 0, 0));
  return brush;
}

void CPellmarDlg::OnOK() {
  DoDataExchange(true);
  EndDialog(IDOK);
}

void CPellmarDlg::OnCancel() {
  EndDialog(IDCANCEL);
}

void CPellmarDlg::EndDialog(INT_PTR result) {
  // Nothing of the session may outlive the window or wait for it.
  ShutdownSession();
  if (modal_) {
    ::EndDialog(m_hWnd, result);
  } else {
    // The system's EndDialog would merely hide a modeless window. DestroyWindow sends WM_DESTROY
    // before it returns.
    DestroyWindow(m_hWnd);
  }
}

void CPellmarDlg::ShutdownSession() {
  if (!session_ || !sessionRunning_) return;
  // Cleared before the shutdown, so that a further call from WM_DESTROY or the destructor returns
  // at once and OnDeviceChange leaves the link alone.
  sessionRunning_ = false;
  // The worker and the reader only post to this thread, so they cannot be
  // waiting for it while they are joined.
  session_->Shutdown();
}

void CPellmarDlg::ImagePathChanged() {
  // The text is read before the lock is taken, so the worker waits at most for a move and not for
  // a window call.
  std::string text = WindowText(GetDlgItem(IDC_IMAGE_PATH));
  std::lock_guard lock(imagePathMutex_);
  imagePathCopy_ = std::move(text);
}

void CPellmarDlg::Post(std::function<void()> work) {
  std::lock_guard lock(postedMutex_);
  if (postTarget_ == nullptr) return;  // the window is gone: nobody to show it to
  // Queueing and waking happen under the same lock as the test above, so WM_DESTROY cannot clear
  // the target in between.
  posted_.push_back(std::move(work));
  // One wake-up per item; an item runs once whichever wake-up finds it.
  PostMessageA(postTarget_, kRunPostedMessage, 0, 0);
}

// Empties the queue on one wake-up: with three items and three messages, the first message may run
// all three, and the others find nothing and return.
void CPellmarDlg::RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(postedMutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with the lock released, because the work may itself call Post, and locking a std::mutex
    // twice on one thread is not allowed.
    work();
  }
}

void CPellmarDlg::AppendLog(std::string text) {
  Post([this, text = std::move(text)] { AppendLogNow(text); });
}

void CPellmarDlg::AppendLogNow(const std::string& text) {
  // At the real end of the text, however long; then into view.
  const HWND log = GetDlgItem(IDC_LOG);
  const int end = GetWindowTextLengthA(log);
  // An empty selection at the end makes the replacement below an insertion. FALSE there keeps it
  // out of the undo buffer.
  SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(log, EM_SCROLLCARET, 0, 0);
}

std::string CPellmarDlg::ImagePath() {
  std::lock_guard lock(imagePathMutex_);
  return imagePathCopy_;
}

void CPellmarDlg::SetProgressRange(std::uint32_t low, std::uint32_t high) {
  Post([this, low, high] {
    SendMessageA(m_progress, PBM_SETRANGE32, static_cast<WPARAM>(ProgressValue(low)),
                 ProgressValue(high));
  });
}

void CPellmarDlg::SetProgressPos(std::uint32_t position) {
  Post([this, position] {
    SendMessageA(m_progress, PBM_SETPOS, static_cast<WPARAM>(ProgressValue(position)), 0);
  });
}

void CPellmarDlg::UpdateEnded(UpdateTarget target, UpdateOutcome outcome) {
  // The listener learns only success or not; the other outcomes all become false.
  const bool success = outcome == UpdateOutcome::Success;
  Post([this, target, success] {
    // The listener is looked up when the item runs, on the window's thread, so setting it from
    // that thread needs no lock.
    if (endedListener_) endedListener_(target, success);
  });
}

}  // namespace tzv
