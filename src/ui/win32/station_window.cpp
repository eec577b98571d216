/*
 * Runs the operator's station window: it builds the controls, keeps one child window per port, and
 * starts, stops and shows a shift. A timer drives the work: each tick pumps the shift, then
 * ShowShiftWork collects the text written to out_ and err_ and calls Refresh if view_ has changed.
 * The controls and tiles are filled from view_, shift_ and setup_, and a tile window finds its
 * data by its position in view_. Closing the window goes through EndShiftForExit first, so that a
 * running shift is finished before the window is destroyed.
 */
#include "ui/win32/station_window.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "cli/image_check.h"
#include "cli/win32/record_file_win32.h"
#include "protocol/joined_text.h"
#include "station/attempt_log_file.h"
#include "station/station_host.h"
#include "ui/win32/station_tiles.h"
#include "ui/win32/win32_ids.h"

namespace tzv {
namespace {

constexpr const wchar_t* kWindowClass = L"TzvStationWindow";
constexpr const wchar_t* kTileClass = L"TzvStationTile";
constexpr UINT_PTR kPumpTimer = 1;
// Often enough for the shift's clock and the progress; each Pump returns
// within its budget, so the window stays live.
constexpr UINT kPumpMilliseconds = 12;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 150;
constexpr int kButtonHeight = 40;
constexpr int kHeaderLine = 30;
constexpr int kDetailsLine = 22;
constexpr int kDigestLine = 22;
constexpr int kMessageLine = 24;
constexpr int kBottomBand = 128;
constexpr COLORREF kMessageInk = RGB(0xB0, 0x10, 0x10);

HFONT UiFont(int height, int weight) {
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     FF_SWISS | VARIABLE_PITCH, L"Arial");
}

// Set only when it changed: a static control set again redraws, and the
// view changes ten times a second while boards are written.
void SetText(HWND control, const std::string& text) {
  const std::wstring wide = WideText(text);
  // One more than the length, for the null that GetWindowTextW writes; the resize below then drops
  // it and keeps the characters really copied.
  std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  shown.resize(static_cast<std::size_t>(
      GetWindowTextW(control, shown.data(), static_cast<int>(shown.size()))));
  if (shown != wide) SetWindowTextW(control, wide.c_str());
}

// Appended, not inserted (as Joined says why).
std::string Bytes(std::uint64_t bytes) {
  // Digits in threes, as the operator reads a size.
  const std::string digits = std::to_string(bytes);
  // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
  // before the 2 (six left) and one before the 5 (three left), giving 1,234,567.
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return Joined({grouped, " bytes"});
}

// The lines of what a stream was given, and the stream emptied.
std::vector<std::string> TakeLines(std::ostringstream& stream) {
  // Empty lines are dropped, which matters to the caller: Tell with an empty text would clear the
  // message line. A last line without a line end is taken as a whole line.
  std::vector<std::string> lines;
  std::istringstream text(stream.str());
  stream.str({});
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A window class is registered once per process, however many station windows are created, so the
// procedures of the first call are the ones that stay.
void RegisterClasses(WNDPROC windowProc, WNDPROC tileProc) {
  static std::once_flag registered;
  std::call_once(registered, [&] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = windowProc;
    main.hInstance = instance;
    main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    main.hIconSm = main.hIcon;
    main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    main.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    main.lpszClassName = kWindowClass;
    RegisterClassExW(&main);
    WNDCLASSEXW tile{};
    tile.cbSize = sizeof tile;
    tile.lpfnWndProc = tileProc;
    tile.hInstance = instance;
    tile.hCursor = main.hCursor;
    // The class has no background brush: TileProc paints the whole tile itself.
    tile.lpszClassName = kTileClass;
    RegisterClassExW(&tile);
  });
}

}  // namespace

void FillWindowsStationPlatform(cli::PlatformHooks& platform) {
  platform.checkImage = [](const std::string& path, const cli::Interruption* stop) {
    return cli::CheckImage(path, stop);
  };
  platform.openRecordFile = cli::OpenRecordFileWin32;
  platform.hostName = station::HostName;
  platform.openAttemptLog = [](const std::string& path, std::string& error) {
    return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
  };
}

StationWindow::StationWindow(cli::BackendFactory makeHardwareBackend,
                             std::function<void(cli::PlatformHooks&)> fillPlatform)
    : makeHardwareBackend_(std::move(makeHardwareBackend)),
      fillPlatform_(std::move(fillPlatform)),
      chooser_(RunOpenFileDialog) {}

StationWindow::~StationWindow() {
  // The boards being written end as interrupted before the window goes.
  shift_.reset();
  // window_ is already null when the user closed the window, since WindowProc clears it at
  // WM_NCDESTROY. The fonts are deleted last because the controls use them until they are
  // destroyed.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  for (HFONT font : {headerFont_, detailsFont_, countsFont_, listFont_, buttonFont_}) {
    if (font) DeleteObject(font);
  }
}

HWND StationWindow::Create() {
  RegisterClasses(WindowProc, TileProc);
  // The whole work area: a station's screen shows the station only.
  RECT area{0, 0, 1280, 720};
  // If the call fails, the 1280 x 720 set above stands.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // `this` travels in the creation parameter to WindowProc, which ties it to the window.
  // WS_CLIPCHILDREN keeps the window's own background from being painted over the tiles and
  // controls.
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kStationCaption,
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, area.left, area.top,
                            area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  return window_;
}

LRESULT CALLBACK StationWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  // window_ is set here and not only from CreateWindowExW's result, because WM_CREATE arrives
  // before that call returns and OnCreate makes its controls as children of window_.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<StationWindow*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, WM_GETMINMAXINFO among them, come before WM_NCCREATE, when no object is tied to
  // the window yet.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // The last message a window gets. Clearing both links keeps later code from using a dead handle:
  // Refresh and Layout return early when window_ is null.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT CALLBACK StationWindow::TileProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;  // painted whole in WM_PAINT
  if (message == WM_PAINT) {
    // A tile window carries no data of its own; the StationWindow is read from its parent's user
    // data.
    auto* self =
        reinterpret_cast<StationWindow*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    if (self) {
      self->PaintTile(window);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT StationWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = {720, 480};
      return 0;
    }
    case WM_TIMER:
      if (wParam == kPumpTimer) OnTimer();
      return 0;
    case WM_COMMAND:
      // Enter in the scan field: the dialog manager's IDOK.
      if (LOWORD(wParam) == IDOK && scanning()) {
        ScanLabel();
      } else if (HIWORD(wParam) == BN_CLICKED) {
        // Other controls send WM_COMMAND too, for instance when the edit's text changes; the
        // notification code filters those out.
        OnCommand(LOWORD(wParam));
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      // Gives the message line alone its red ink. The text background and the returned brush are
      // the same colour as the window, so no box shows behind the words.
      if (reinterpret_cast<HWND>(lParam) == message_) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kMessageInk);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows is ending: the process goes once this returns.
      if (wParam) EndShiftForExit();
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kPumpTimer);
      if (quitOnDestroy_) PostQuitMessage(exitStatus());
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// Makes the controls at a token size and leaves their places to Layout. The closing Refresh fills
// them in; as no setup is open yet, it also finds the scan row visible when it should not be,
// hides it and lays the window out.
void StationWindow::OnCreate() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  headerFont_ = UiFont(24, FW_BOLD);
  detailsFont_ = UiFont(16, FW_NORMAL);
  countsFont_ = UiFont(24, FW_BOLD);
  listFont_ = UiFont(15, FW_NORMAL);
  buttonFont_ = UiFont(18, FW_BOLD);
  const auto control = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id,
                           HFONT font) {
    const HWND made =
        CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return made;
  };
  open_ = control(L"Button", L"Open profile...", WS_TABSTOP | BS_PUSHBUTTON, IDC_STATION_OPEN,
                  buttonFont_);
  start_ = control(L"Button", L"Start", WS_TABSTOP | BS_PUSHBUTTON, IDC_STATION_START, buttonFont_);
  stop_ = control(L"Button", L"Stop", WS_TABSTOP | BS_PUSHBUTTON, IDC_STATION_STOP, buttonFont_);
  const DWORD label = SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS;
  image_ = control(L"Static", L"", label, IDC_STATION_IMAGE, headerFont_);
  details_ = control(L"Static", L"", label, IDC_STATION_DETAILS, detailsFont_);
  digest_ = control(L"Static", L"", label, IDC_STATION_DIGEST, detailsFont_);
  counts_ = control(L"Static", L"", SS_LEFT | SS_NOPREFIX, IDC_STATION_COUNTS, countsFont_);
  message_ = control(L"Static", L"", label, IDC_STATION_MESSAGE, detailsFont_);
  latest_ =
      control(L"ListBox", L"", WS_VSCROLL | WS_BORDER | LBS_NOSEL, IDC_STATION_LATEST, listFont_);
  scanName_ =
      control(L"Static", L"Scan label", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, -1, detailsFont_);
  scan_ = control(L"Edit", L"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, IDC_STATION_SCAN,
                  detailsFont_);
  scanFor_ = control(L"Static", L"for", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, -1, detailsFont_);
  scanPort_ = control(L"ComboBox", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                      IDC_STATION_SCAN_PORT, detailsFont_);
  SetTimer(window_, kPumpTimer, kPumpMilliseconds, nullptr);
  Refresh();
}

// Places everything from the client size. At 1280 x 720 the buttons start at 806, the digest is at
// 60 and the tiles begin at 82. From the bottom up, the band of counts and attempts starts at 584
// and the message line at 560, so the tiles get the 478 pixels between.
void StationWindow::Layout() {
  // Without the window or its first control there is nothing to place.
  if (!window_ || !open_) return;
  RECT client;
  GetClientRect(window_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int buttonsLeft = width - kMargin - 3 * kButtonWidth - 2 * kMargin;
  int x = buttonsLeft;
  for (HWND button : {open_, start_, stop_}) {
    MoveWindow(button, x, kMargin + 4, kButtonWidth, kButtonHeight, TRUE);
    x += kButtonWidth + kMargin;
  }
  const int textWidth = std::max(100, buttonsLeft - 2 * kMargin);
  MoveWindow(image_, kMargin, kMargin, textWidth, kHeaderLine, TRUE);
  MoveWindow(details_, kMargin, kMargin + kHeaderLine, textWidth, kDetailsLine, TRUE);
  // Below the buttons: the 64 digits of the sha256 are never cut short.
  const int digestTop =
      std::max(kMargin + kHeaderLine + kDetailsLine, kMargin + 4 + kButtonHeight + 4);
  MoveWindow(digest_, kMargin, digestTop, width - 2 * kMargin, kDigestLine, TRUE);
  const int tilesTop = digestTop + kDigestLine;
  const int bandTop = height - kBottomBand - kMargin;
  const int messageTop = bandTop - kMessageLine;
  MoveWindow(message_, kMargin, messageTop, width - 2 * kMargin, kMessageLine, TRUE);
  // The counts on the left, the latest attempts beside them.
  const int countsWidth = std::max(420, (width - 3 * kMargin) / 2);
  const int scanHeight = 28;
  const int scanTop = bandTop + kBottomBand - scanHeight;
  // With labels in use the counts give up the bottom 30 pixels of the band to the scan row.
  MoveWindow(counts_, kMargin, bandTop, countsWidth,
             scanning() ? kBottomBand - scanHeight - 2 : kBottomBand, TRUE);
  const int nameWidth = 84;
  const int forWidth = 28;
  const int portWidth = 140;
  // What is left of the counts' width after the fixed parts and three gaps of 6: 628 - 84 - 28 -
  // 140 - 18 = 358 in a window 1280 wide.
  const int fieldWidth = std::max(120, countsWidth - nameWidth - forWidth - portWidth - 3 * 6);
  int at = kMargin;
  MoveWindow(scanName_, at, scanTop, nameWidth, scanHeight, TRUE);
  at += nameWidth + 6;
  MoveWindow(scan_, at, scanTop, fieldWidth, scanHeight, TRUE);
  at += fieldWidth + 6;
  MoveWindow(scanFor_, at, scanTop, forWidth, scanHeight, TRUE);
  at += forWidth + 6;
  // A drop-down list's height is that of the list dropped.
  MoveWindow(scanPort_, at, scanTop, portWidth, 300, TRUE);
  MoveWindow(latest_, 2 * kMargin + countsWidth, bandTop, width - 3 * kMargin - countsWidth,
             kBottomBand, TRUE);
  const RECT area{0, tilesTop, width, messageTop};
  // The grid is worked out again at each layout, so tiles shrink or grow with the window as well
  // as with their number.
  const TileGrid grid = GridFor(tiles_.size(), area.right - area.left, area.bottom - area.top);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const RECT place = TilePlace(grid, area, i);
    MoveWindow(tiles_[i], place.left, place.top, place.right - place.left, place.bottom - place.top,
               TRUE);
  }
}

// The shift is pumped before its results are shown, so what a tick produces appears in the same
// tick.
void StationWindow::OnTimer() {
  if (shift_) shift_->Pump();
  ShowShiftWork();
  // Always ready for the barcode reader, which types where the focus is: a
  // click on a button or the list gives it back to the field.
  if (scanning() && GetForegroundWindow() == window_) {
    // The port list may keep the focus, or the operator could not choose a port for the next
    // label. The foreground test above leaves the focus alone while another window, such as the
    // file dialog, is in front.
    const HWND focus = GetFocus();
    if (focus != scan_ && focus != scanPort_) SetFocus(scan_);
  }
  // Boards per hour go on with the clock.
  if (std::chrono::steady_clock::now() - countsShown_ > std::chrono::seconds(1)) RefreshCounts();
}

// Stream text goes to the message line before the view is refreshed. The end of a shift is handled
// once, guarded by endTold_, which StartShift resets; it clears stopping_ so that the buttons and
// the state word match a finished shift.
void StationWindow::ShowShiftWork() {
  for (std::ostringstream* stream : {&out_, &err_}) {
    for (const std::string& line : TakeLines(*stream)) Tell(line);
  }
  if (view_.TakeChanged()) Refresh();
  if (shift_ && shift_->done() && !endTold_) {
    endTold_ = true;
    stopping_ = false;
    RefreshButtons();
    RefreshCounts();
  }
}

void StationWindow::OnCommand(int id) {
  if (id == IDC_STATION_START && setup_ && !running()) {
    // A copy is needed: StartShift takes a reference and replaces setup_ with a new object, which
    // would destroy the one referred to while it is still in use.
    const ui::ShiftSetup setup = *setup_;
    StartShift(setup);
  } else if (id == IDC_STATION_STOP) {
    StopShift();
  } else if (id == IDC_STATION_OPEN && !running()) {
    FileDialogRequest request;
    request.filter = "Station profiles (*.conf)|*.conf|All files (*.*)|*.*||";
    request.defaultExtension = "conf";
    request.flags = 0x1000 | kOfnHideReadOnly;  // OFN_FILEMUSTEXIST
    // An empty chooser counts as a cancelled dialog, and nothing is opened.
    const std::optional<std::string> chosen = chooser_ ? chooser_(window_, request) : std::nullopt;
    if (chosen) OpenProfile(*chosen);
  }
}

// WM_CLOSE is answered here instead of by the default procedure, so that the shift is finished
// while the window can still show its last messages.
void StationWindow::OnClose() {
  EndShiftForExit();
  DestroyWindow(window_);
}

// Used both by closing the window and by the end of the Windows session. It does nothing when no
// shift is running. The wait given to Finish is kCloseWait, and ShowShiftWork afterwards collects
// what the shift wrote while ending.
void StationWindow::EndShiftForExit() {
  if (!running()) return;
  Tell("Stopping: the boards being written are recorded as interrupted");
  UpdateWindow(window_);
  shift_->Finish(kCloseWait);
  ShowShiftWork();
}

// Goes through the same parser as the command line, so a profile chosen in the dialog is read by
// the same rules as one given with --profile. A refusal sets exit status 2, which stands until a
// shift starts.
bool StationWindow::OpenProfile(const std::string& path) {
  ui::ShiftSetup setup;
  bool empty = false;
  std::string error;
  if (!ui::ParseStationArgs({"--profile", path}, setup, empty, error)) {
    refusedStatus_ = 2;
    Tell(error);
    return false;
  }
  return StartShift(setup);
}

// Replaces a finished shift with a new one; a running one is left alone and false is returned. The
// old shift is destroyed before view_ is cleared, because it was started with that same view.
// Returns whether the new shift started.
bool StationWindow::StartShift(const ui::ShiftSetup& setup) {
  if (running()) return false;
  shift_.reset();
  view_.Clear();
  // The count of messages already told belongs to the cleared view; left as it was, the first
  // messages of the new shift would be skipped.
  viewMessagesTold_ = 0;
  stopping_ = false;
  endTold_ = false;
  // Kept even if the start is refused below, so that the Start button can try the same setup
  // again.
  setup_ = std::make_unique<ui::ShiftSetup>(setup);
  // The platform gets this window's own streams, and ShowShiftWork later turns what is written to
  // them into messages.
  cli::PlatformHooks platform{.out = out_, .err = err_};
  if (fillPlatform_) fillPlatform_(platform);
  std::vector<std::string> notes;
  std::string error;
  shift_ = ui::StationShift::Start(setup, platform, makeHardwareBackend_, view_, notes, error);
  for (const std::string& note : notes) Tell(note);
  if (!shift_) {
    refusedStatus_ = 2;
    Tell("The shift did not start: " + error);
  } else {
    refusedStatus_ = 0;
    // Clears the message line without adding to messages_, where the notes told above remain.
    Tell("");
  }
  Refresh();
  ShowShiftWork();
  return shift_ != nullptr;
}

// stopping_ makes a second press do nothing. The shift may still count as running after this; the
// timer goes on pumping it, and ShowShiftWork notices when it is done.
void StationWindow::StopShift() {
  if (!running() || stopping_) return;
  stopping_ = true;
  // The boards being written are ended and recorded now.
  shift_->Interrupt();
  RefreshButtons();
  ShowShiftWork();
  RefreshCounts();
}

// A finished shift stays in shift_ until the next start, so its header, counts and exit status can
// still be shown; a non-null pointer alone does not mean running.
bool StationWindow::running() const {
  return shift_ && !shift_->done();
}

// A refused start or profile comes before the status of any earlier shift. With neither a refusal
// nor a shift the status is 0.
int StationWindow::exitStatus() const {
  if (refusedStatus_ != 0) return refusedStatus_;
  return shift_ ? shift_->exitStatus() : 0;
}

void StationWindow::Tell(const std::string& text) {
  if (!text.empty()) messages_.push_back(text);
  if (message_) SetText(message_, text);
}

// Brings the whole window in line with view_. It is called for each change, so each part below
// compares with what is already shown and touches only what differs.
void StationWindow::Refresh() {
  if (!window_) return;
  // The station's own messages, each once.
  const std::vector<std::string>& told = view_.messages();
  for (; viewMessagesTold_ < told.size(); ++viewMessagesTold_) Tell(told[viewMessagesTold_]);

  const std::vector<ui::Tile>& tiles = view_.tiles();
  bool placed = false;
  // Tiles are removed and added at the end only. Each window's id is the first tile id plus its
  // index, and PaintTile turns it back into the index, so the ids of the remaining tiles stay
  // right. tiles_ and tileTexts_ must keep the same length.
  while (tiles_.size() > tiles.size()) {
    DestroyWindow(tiles_.back());
    tiles_.pop_back();
    tileTexts_.pop_back();
    placed = true;
  }
  while (tiles_.size() < tiles.size()) {
    const int id = IDC_STATION_FIRST_TILE + static_cast<int>(tiles_.size());
    tiles_.push_back(CreateWindowExW(0, kTileClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     GetModuleHandleW(nullptr), nullptr));
    tileTexts_.emplace_back();
    placed = true;
  }
  if (placed) Layout();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    std::string text = TileText(tiles[i]);
    // The percent is in the words; the tone is in the colour only.
    text += '\t';
    text += std::to_string(static_cast<int>(tiles[i].tone));
    // The stored text has the tone's number after a tab, so a change of colour alone also leads to
    // a repaint. The window's own text is set without it.
    if (text == tileTexts_[i]) continue;
    tileTexts_[i] = text;
    SetText(tiles_[i], TileText(tiles[i]));
    InvalidateRect(tiles_[i], nullptr, FALSE);
  }

  // Filled again only when it changed: progress changes the view ten times
  // a second, and a list filled again each time flickers.
  if (view_.latest() != latestShown_) {
    latestShown_ = view_.latest();
    FillLatest();
  }

  RefreshScan();
  RefreshHeader();
  RefreshCounts();
  RefreshButtons();
}

bool StationWindow::scanning() const {
  return setup_ && setup_->options.labels != cli::CliOptions::Labels::None;
}

void StationWindow::RefreshScan() {
  const int show = scanning() ? SW_SHOW : SW_HIDE;
  // The control's own style bit is read because IsWindowVisible would also answer no while the
  // main window is still hidden, as it is during creation.
  const bool shown = (GetWindowLongPtrW(scan_, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != scanning()) {
    for (HWND control : {scanName_, scan_, scanFor_, scanPort_}) ShowWindow(control, show);
    Layout();
  }
  // The ports the station has seen, in the tiles' order, after "the next board".
  std::vector<std::string> ports;
  for (const ui::Tile& tile : view_.tiles()) ports.push_back(tile.port);
  // The count test lets the first call through: both port lists are empty then, yet the box still
  // lacks its "the next board" entry.
  if (ports == scanPorts_ && SendMessageW(scanPort_, CB_GETCOUNT, 0, 0) > 0) return;
  const LRESULT chosen = SendMessageW(scanPort_, CB_GETCURSEL, 0, 0);
  // Entry 0 is "the next board", so a port's entry is its index plus one. The choice is remembered
  // by name, as positions can shift: with B chosen from A, B (entry 2), a new list C, A, B selects
  // entry 3. A port that has gone falls back to entry 0.
  const std::string kept = chosen > 0 && static_cast<std::size_t>(chosen) <= scanPorts_.size()
                               ? scanPorts_[static_cast<std::size_t>(chosen) - 1]
                               : std::string();
  scanPorts_ = ports;
  SendMessageW(scanPort_, CB_RESETCONTENT, 0, 0);
  SendMessageW(scanPort_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"the next board"));
  WPARAM select = 0;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::wstring wide = WideText(ports[i]);
    SendMessageW(scanPort_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    if (ports[i] == kept) select = i + 1;
  }
  SendMessageW(scanPort_, CB_SETCURSEL, select, 0);
}

// Takes the text of the scan field as a label and hands it to the running shift, with the chosen
// port or an empty one for the next board.
void StationWindow::ScanLabel() {
  std::wstring typed(static_cast<std::size_t>(GetWindowTextLengthW(scan_)) + 1, L'\0');
  typed.resize(static_cast<std::size_t>(
      GetWindowTextW(scan_, typed.data(), static_cast<int>(typed.size()))));
  // Emptied before any check, so that the next scan never runs on from a label that was refused.
  SetWindowTextW(scan_, L"");
  // As the reader typed it, without the spaces around.
  std::string label;
  {
    // The first call only measures and the second fills the string. An empty field gives size 0
    // and ends at the test for blank text below.
    const int size = WideCharToMultiByte(CP_UTF8, 0, typed.c_str(), static_cast<int>(typed.size()),
                                         nullptr, 0, nullptr, nullptr);
    label.resize(static_cast<std::size_t>(std::max(size, 0)));
    WideCharToMultiByte(CP_UTF8, 0, typed.c_str(), static_cast<int>(typed.size()), label.data(),
                        size, nullptr, nullptr);
  }
  const std::size_t first = label.find_first_not_of(" \t");
  if (first == std::string::npos) return;
  // For " AB12 " the first character kept is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters
  // remain.
  label = label.substr(first, label.find_last_not_of(" \t") - first + 1);
  if (!running()) {
    Tell("Label " + label + " not taken: no shift is running");
    return;
  }
  // No selection gives a negative index, which is treated like entry 0: the port stays empty.
  const LRESULT chosen = SendMessageW(scanPort_, CB_GETCURSEL, 0, 0);
  const std::string port = chosen > 0 && static_cast<std::size_t>(chosen) <= scanPorts_.size()
                               ? scanPorts_[static_cast<std::size_t>(chosen) - 1]
                               : std::string();
  shift_->ScanLabel(label, port);
  Tell(port.empty() ? "Label " + label + ": for the next board"
                    : "Label " + label + ": for the board on " + port);
  // One label, one board: the next scan is for the next board again.
  SendMessageW(scanPort_, CB_SETCURSEL, 0, 0);
  ShowShiftWork();
}

void StationWindow::FillLatest() {
  // Drawing is off while the list is emptied and filled, so the steps between are not seen.
  // Changes made meanwhile are not painted, hence the InvalidateRect at the end.
  SendMessageW(latest_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(latest_, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : view_.latest()) {
    const std::wstring wide = WideText(line);
    SendMessageW(latest_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(latest_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(latest_, nullptr, TRUE);
}

// Without a shift the texts depend on setup_: none means no profile was ever accepted, one without
// a shift means the start was refused. With a shift, `expected` is looked at only if a sha256 was
// given to compare with.
void StationWindow::RefreshHeader() {
  if (!shift_) {
    SetText(image_, setup_ ? "Not started" : "No profile open");
    SetText(details_, setup_ ? "Start again, or open another profile."
                             : "Open a profile (Open profile...) to start a shift.");
    SetText(digest_, "");
    return;
  }
  const ui::ShiftHeader& header = shift_->header();
  // What the operator checks first: which image, and whether it is the
  // pinned one; its size and sha256 below.
  const std::string pinned = !header.expectedSha256.empty()
                                 ? (header.expected ? "expected" : "NOT the expected image")
                                 : "not pinned";
  std::string image = header.kindWords + " " + header.imageName + ": " + pinned;
  SetText(image_, image);
  std::string details = Bytes(header.imageBytes);
  if (header.simulated) details += "   virtual boards (--simulate)";
  if (!header.profile.empty()) {
    details += "   profile ";
    details += header.profile;
  }
  SetText(details_, details);
  std::string digest = "sha256 " + header.sha256;
  if (!header.logPath.empty()) digest += "   log " + header.logPath;
  SetText(digest_, digest);
}

// Also called by the timer about once a second; the time noted here is what OnTimer measures from.
// A lost record is tested before the ordinary end, because both leave the shift done and the
// operator must see the first.
void StationWindow::RefreshCounts() {
  countsShown_ = std::chrono::steady_clock::now();
  if (!counts_) return;
  std::string state = "STOPPED";
  if (shift_ && !shift_->done()) state = stopping_ ? "STOPPING" : "RUNNING";
  if (shift_ && shift_->done() && view_.recordLost()) {
    // The station stopped itself: no board may be written without its record.
    state = "STOPPED: RECORDS CANNOT BE KEPT (see the message)";
  } else if (shift_ && shift_->done()) {
    state = "SHIFT ENDED";
    if (shift_->exitStatus() != 0)
      state += " (status " + std::to_string(shift_->exitStatus()) + ")";
  }
  std::string text = state;
  if (shift_) {
    const ui::ShiftCounts counts =
        ui::CountsOf(view_.figures(), std::chrono::steady_clock::now() - shift_->started());
    text += "\npassed " + std::to_string(counts.passed) + "    failed " +
            std::to_string(counts.failed) + "    interrupted " +
            std::to_string(counts.interrupted) + "\nyield " + counts.yield + "    " +
            counts.boardsPerHour + " boards/h";
  }
  SetText(counts_, text);
}

// Open and Start are for when no shift runs, and Start also needs a setup to repeat. Stop goes
// grey as soon as it is pressed, although the shift may still be ending.
void StationWindow::RefreshButtons() {
  if (!open_) return;
  const bool going = running();
  EnableWindow(open_, !going);
  EnableWindow(start_, !going && setup_ != nullptr);
  EnableWindow(stop_, going && !stopping_);
}

void StationWindow::PaintTile(HWND tile) {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(tile, &paint);
  RECT place;
  GetClientRect(tile, &place);
  const auto index = static_cast<std::size_t>(GetDlgCtrlID(tile) - IDC_STATION_FIRST_TILE);
  // Drawn off screen first: a tile redrawn ten times a second does not flicker.
  const HDC memory = CreateCompatibleDC(dc);
  const HBITMAP bitmap = CreateCompatibleBitmap(dc, place.right, place.bottom);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  // The view can hold fewer tiles than there are windows, for instance after StartShift has
  // cleared it and before Refresh removes the surplus; such a window is painted as plain
  // background.
  if (index < view_.tiles().size()) {
    DrawTile(memory, place, view_.tiles()[index]);
  } else {
    FillRect(memory, &place, GetSysColorBrush(COLOR_BTNFACE));
  }
  BitBlt(dc, 0, 0, place.right, place.bottom, memory, 0, 0, SRCCOPY);
  // The bitmap has to leave the memory context before it can be deleted, and the context goes
  // last.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(tile, &paint);
}

}  // namespace tzv
