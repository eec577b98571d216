// The Windows window, created from template 102 under Wine and driven by
// messages: layout, start state, kind clicks, Browse behind its seam, a whole
// update on the virtual device, the About box and closing mid-update.
// clang-format off
#include <windows.h>
#include <commctrl.h>  // after windows.h, whose types it uses
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/virtual_device.h"
#include "ui/dialog_template.h"
#include "ui/win32/pellmar_dlg.h"
#include "ui/win32/win32_ids.h"
#include "ui/win32/win32_test_support.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

// Creates the real dialog window on a virtual device and drives it with window messages, checking
// its controls, the registry settings, the log and what the device received. A test first writes
// settings under a key of its own, then calls Open, which builds device, dialog and window in that
// order, and then clicks. Clicks are sent synchronously, but an update runs on and reports through
// the message queue, so tests pump messages until the listener sets ended_. ProgressRecorder hooks
// the progress bar to note its positions, and a timer operates the modal About box.
bool Checked(HWND button) {
  return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Every position the progress bar is given, in order (window's thread only).
class ProgressRecorder {
 public:
  // Replaces the bar's window procedure with Record. A window procedure gets no pointer to an
  // object, so the list and the previous procedure are static, and only one recorder may exist at
  // a time. The list is cleared here, not in the destructor.
  explicit ProgressRecorder(HWND bar) : bar_(bar) {
    positions().clear();
    previous() = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record)));
  }
  ~ProgressRecorder() {
    // The bar must still exist here. A recorder local to a test body meets this, because it goes
    // before TearDown destroys the dialog.
    SetWindowLongPtrA(bar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous()));
  }
  static std::vector<WPARAM>& positions() {
    static std::vector<WPARAM> seen;
    return seen;
  }

 private:
  static WNDPROC& previous() {
    static WNDPROC proc = nullptr;
    return proc;
  }
  static LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Notes each request, even one that repeats the current position, before the bar itself
    // handles it.
    if (message == PBM_SETPOS) positions().push_back(wParam);
    // Everything is passed on, so the bar draws and answers PBM_GETPOS as usual.
    return CallWindowProcA(previous(), window, message, wParam, lParam);
  }
  HWND bar_;
};

class Win32Window : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side apart, and the counter does so for
  // tests within one process: the first test of process 1234 gets names ending in "1234-1". The
  // key is deleted first in case an earlier process with the same id left it behind.
  void SetUp() override {
    static std::atomic<int> counter{0};
    keyPath_ = "Software\\Corvane\\Tarvik Zoriv Voredir Window Test " +
               std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str());
    folder_ = std::filesystem::temp_directory_path() /
              ("tzv-window-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter.load()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The dialog works on the device by reference, so it has to go first. Its settings are deleted
    // only after that.
    dialog_.reset();
    device_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str());
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(folder_, ignored);
  }

  // Settings must be written before this call if the window is to start with them. To open a
  // second time, a test has to reset dialog_ first, because assigning device_ destroys the device
  // that the old dialog still refers to, and clear ended_.
  void Open(VirtualDeviceOptions options = {}) {
    device_ = std::make_unique<VirtualDevice>(options);
    dialog_ = std::make_unique<CPellmarDlg>(*device_, nullptr, keyPath_);
    dialog_->SetUpdateEndedListener([this](UpdateTarget, bool success) {
      ended_ = true;
      succeeded_ = success;
    });
    window_ = dialog_->Create();
    // A fatal assertion leaves only this function, not the test that called it.
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    // The condition is never true, so this simply handles messages for 50 ms and lets the window
    // settle.
    PumpUntil([] { return false; }, 50ms);
  }

  // Returns after the stream is closed, so the whole file is on disk when the caller uses the
  // path. Size 0 makes an empty file.
  std::string WriteImage(const std::string& name, std::size_t size) {
    const std::filesystem::path file = folder_ / name;
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    return file.string();
  }

  SettingsStore Settings() const { return SettingsStore(keyPath_); }

  // SendMessage returns once the click has been handled, so its direct effects can be checked at
  // once; the progress of an update cannot.
  void Click(int id) { SendMessageA(dialog_->GetDlgItem(id), BM_CLICK, 0, 0); }

  HWND Item(int id) const { return dialog_->GetDlgItem(id); }

  std::string keyPath_;
  std::filesystem::path folder_;
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<CPellmarDlg> dialog_;
  HWND window_ = nullptr;
  // Set by the listener while messages are pumped. It stays true until a test clears it.
  bool ended_ = false;
  bool succeeded_ = false;
};

TEST_F(Win32Window, EveryControlSitsWhereMapDialogRectPutsItsTemplateRectangle) {
  Open();
  const DialogTemplate& data = MainWindowTemplate();
  // Children are walked in their stacking order, which after dialog creation is the order of the
  // template.
  HWND child = GetWindow(window_, GW_CHILD);
  for (const DialogControl& control : data.controls) {
    SCOPED_TRACE(control.idName);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), control.id);
    // Position and size each mapped on their own, as dialog creation does.
    RECT expected{control.x, control.y, control.width, control.height};
    // Converts dialog units to pixels. The right and bottom fields hold width and height here,
    // because mapping edges can round differently: with a horizontal base unit of 6, x = 1 and
    // width = 1 each map to 2, whereas the right edge 2 maps to 3 and would leave a width of 1.
    ASSERT_TRUE(MapDialogRect(window_, &expected));
    RECT actual;
    GetWindowRect(child, &actual);
    // GetWindowRect answers in screen coordinates. Both corners are moved into the window's client
    // area, where the template's positions count from.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right);
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    const char* wantClass = control.controlClass == ControlClass::Edit     ? "Edit"
                            : control.controlClass == ControlClass::Static ? "Static"
                            : control.controlClass == ControlClass::Button ? "Button"
                                                                           : PROGRESS_CLASSA;
    // Window class names do not depend on case, so neither does this comparison.
    EXPECT_STRCASEEQ(className, wantClass);
    if (control.iconId == 0 && control.controlClass != ControlClass::Edit) {
      EXPECT_EQ(Text(child), control.text);
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  // Being at the end of the chain shows that the window has no child beyond the template's
  // controls.
  EXPECT_EQ(child, nullptr);
  // The client area is the template's size; the menu sits above it.
  RECT client;
  GetClientRect(window_, &client);
  RECT expected{0, 0, data.width, data.height};
  MapDialogRect(window_, &expected);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  EXPECT_NE(GetMenu(window_), nullptr);
  EXPECT_EQ(Text(window_), "Tarvik Zoriv Voredir");
}

TEST_F(Win32Window, FirstStartChecksAppAndUsbWithEmptyBoxesAndStoresNothing) {
  Open();
  EXPECT_FALSE(Checked(Item(IDC_LOADER)));
  EXPECT_TRUE(Checked(Item(IDC_APP)));
  EXPECT_TRUE(Checked(Item(IDC_USB)));
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "");
  EXPECT_EQ(Text(Item(IDC_LOG)), "");
  // This is what reading gives for a value that is not there, so opening the window has stored no
  // kind.
  EXPECT_EQ(Settings().ReadDword("Firmware"), 0xFFFFFFFFu);
  // The title has its own font, 44 pixels high.
  const auto font = reinterpret_cast<HFONT>(SendMessageA(Item(IDC_TITLE), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTA logFont{};
  GetObjectA(font, sizeof logFont, &logFont);
  // A positive lfHeight is the height of the character cell; a negative one would mean the height
  // of the characters alone.
  EXPECT_EQ(logFont.lfHeight, 44);
  EXPECT_STREQ(logFont.lfFaceName, "Arial");
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(window_, WM_GETICON, ICON_BIG, 0)),
            dialog_->m_hIcon);
}

TEST_F(Win32Window, StoredKindAndPathComeBackAtStart) {
  {
    // Both paths are stored so that the box shows which one was chosen: it has to be the one of
    // the stored kind.
    SettingsStore settings = Settings();
    settings.WriteDword("Firmware", IDC_LOADER);
    settings.WriteString("loader_Path", "C:\\img\\loader.dat");
    settings.WriteString("app_Path", "C:\\img\\app.bin");
  }
  Open();
  EXPECT_TRUE(Checked(Item(IDC_LOADER)));
  EXPECT_FALSE(Checked(Item(IDC_APP)));
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "C:\\img\\loader.dat");
}

TEST_F(Win32Window, KindClicksStoreTheKindAndShowItsStoredPath) {
  Settings().WriteString("app_Path", "C:\\img\\app.bin");
  Open();
  // Text typed by hand gives way to the stored path of the clicked kind, and is not stored itself.
  SetWindowTextA(Item(IDC_IMAGE_PATH), "typed by hand");
  Click(IDC_LOADER);
  EXPECT_EQ(Settings().ReadDword("Firmware"), static_cast<std::uint32_t>(IDC_LOADER));
  // No loader path was stored, so the box becomes empty and does not keep the app's path or the
  // typed text.
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "");
  EXPECT_TRUE(Checked(Item(IDC_LOADER)));
  Click(IDC_APP);
  EXPECT_EQ(Settings().ReadDword("Firmware"), static_cast<std::uint32_t>(IDC_APP));
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "C:\\img\\app.bin");
  EXPECT_FALSE(Checked(Item(IDC_LOADER)));
}

TEST_F(Win32Window, BrowseStoresTheChosenPathUnderTheCheckedKindOnly) {
  Settings().WriteString("app_Path", "C:\\img\\app.bin");
  Open();
  Click(IDC_LOADER);
  std::vector<FileDialogRequest> requests;
  std::optional<std::string> answer = "C:\\new\\loader 2.dat";
  // The chooser stands in for the modal file dialog, which would block the test. It captures
  // answer by reference, so clearing answer later turns the next call into a cancelled dialog.
  dialog_->SetFileChooser([&](HWND, const FileDialogRequest& request) {
    requests.push_back(request);
    return answer;
  });
  Click(IDC_BROWSE);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, BrowseRequest().filter);
  EXPECT_EQ(requests[0].flags, 6u);
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "C:\\new\\loader 2.dat");
  EXPECT_EQ(dialog_->m_strImagePath, "C:\\new\\loader 2.dat");
  EXPECT_EQ(Settings().ReadString("loader_Path"), "C:\\new\\loader 2.dat");
  // The app's path must be untouched, as the loader was the checked kind.
  EXPECT_EQ(Settings().ReadString("app_Path"), "C:\\img\\app.bin");
  EXPECT_EQ(Settings().ReadDword("Firmware"), static_cast<std::uint32_t>(IDC_LOADER));

  // Cancelled: the box keeps its text and nothing is stored.
  answer.reset();
  Click(IDC_BROWSE);
  EXPECT_EQ(Text(Item(IDC_IMAGE_PATH)), "C:\\new\\loader 2.dat");
  EXPECT_EQ(Settings().ReadString("loader_Path"), "C:\\new\\loader 2.dat");
}

TEST_F(Win32Window, UpgradeRunsAWholeUpdateIntoTheLogAndTheProgressBar) {
  // 3 * 256 + 10 = 778 bytes need four blocks, the last with only 10 bytes of the image. The
  // range, the positions and the 1024 bytes received below all follow from that.
  const std::string image = WriteImage("app.bin", 3 * 256 + 10);
  Settings().WriteDword("Firmware", IDC_APP);
  Settings().WriteString("app_Path", image);
  Open();
  SetWindowTextA(Item(IDC_LOG), "an earlier line\r\n");
  // Hooks the bar after Open, as it must exist by then, and before the click, so that the first
  // position is not missed.
  ProgressRecorder progress(Item(IDC_PROGRESS));
  Click(IDC_UPGRADE);
  ASSERT_TRUE(PumpUntil([this] { return ended_; }));
  EXPECT_TRUE(succeeded_);
  EXPECT_EQ(Text(Item(IDC_LOG)),
            "BootLoader Version: TZV BL 1.02\r\n"
            "Updating, don't remove power.\r\n"
            "Update Success.\r\n");
  PBRANGE range{};
  // Both limits come back in the structure; the FALSE only selects which of them the call itself
  // returns.
  SendMessageA(Item(IDC_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 4);
  // Block by block to the end, then back to the start after success.
  EXPECT_EQ(ProgressRecorder::positions(), (std::vector<WPARAM>{1, 2, 3, 4, 0}));
  EXPECT_EQ(SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(device_->ReceivedImage().size(), 4u * 256u);
}

// The path in the box is ANSI text, as the box and the file dialog give it:
// names with characters of the ANSI code page open as fopen opens them. Each
// name is made with the wide API and used only where the code page has it
// (the first three in code page 1252, the last in 936).
TEST_F(Win32Window, UpgradeOpensImageNamesOfTheAnsiCodePage) {
  const std::vector<std::wstring> names = {L"Bob\u2019s.bin", L"v1\u20132.bin", L"caf\u00e9.bin",
                                           L"\u56fa\u4ef6.bin"};
  // 300 bytes fill one block and 44 bytes of a second, so the device receives 512.
  std::vector<char> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  int tried = 0;
  for (const std::wstring& name : names) {
    const std::optional<std::string> ansi = InAnsiCodePage(name);
    // A name that the code page cannot express has no ANSI path to put in the box, so it is passed
    // over and not counted.
    if (!ansi) continue;
    ++tried;
    const std::wstring wide = folder_.wstring() + L"\\" + name;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    // The same file is now named in ANSI text, the form in which the box takes it.
    const std::string path = folder_.string() + "\\" + *ansi;
    SCOPED_TRACE(path);

    // The dialog goes before the device it uses, and ended_ is cleared; otherwise the wait below
    // would end at once on the previous name's result.
    dialog_.reset();
    device_.reset();
    ended_ = false;
    Open();
    SetWindowTextA(Item(IDC_IMAGE_PATH), path.c_str());
    Click(IDC_UPGRADE);
    ASSERT_TRUE(PumpUntil([this] { return ended_; }));
    EXPECT_TRUE(succeeded_) << Text(Item(IDC_LOG));
    const std::vector<std::uint8_t> received = device_->ReceivedImage();
    // Makes sure the received data is long enough for the comparison, which reads as many bytes
    // from it as data has.
    ASSERT_EQ(received.size(), 2u * 256u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), received.begin(), [](char a, std::uint8_t b) {
      return static_cast<std::uint8_t>(a) == b;
    }));
  }
  // With no usable name the loop has checked nothing, so the test reports itself as skipped rather
  // than passed.
  if (tried == 0) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has none of these names";
}

// An image of no bytes (the wrong file picked) is refused with the lines of
// any image that cannot be used, for either kind; the device hears nothing.
TEST_F(Win32Window, UpgradeRefusesAnEmptyImage) {
  const std::string image = WriteImage("empty.bin", 0);
  // Both kinds run in one test, so each round takes down the previous window and clears ended_
  // before opening a new one.
  for (const int kind : {IDC_LOADER, IDC_APP}) {
    SCOPED_TRACE(kind);
    dialog_.reset();
    device_.reset();
    ended_ = false;
    Settings().WriteDword("Firmware", static_cast<std::uint32_t>(kind));
    Settings().WriteString(kind == IDC_LOADER ? "loader_Path" : "app_Path", image);
    Open();
    Click(IDC_UPGRADE);
    ASSERT_TRUE(PumpUntil([this] { return ended_; }));
    EXPECT_FALSE(succeeded_);
    EXPECT_EQ(Text(Item(IDC_LOG)),
              std::string(kind == IDC_LOADER ? "Error: Can't open boot loader file!!!\r\n"
                                             : "Error: Can't open application file!!!\r\n") +
                  "Error: Can't open " + image + ": the file is empty!!!\r\n" +
                  "Error: Updating abort!!!\r\n");
    // The refusal comes before any exchange with the device, so not even a version request was
    // sent.
    EXPECT_TRUE(device_->Received().empty());
  }
}

TEST_F(Win32Window, UpgradeWithoutTheDeviceLogsThePortLineAlone) {
  VirtualDeviceOptions elsewhere;
  elsewhere.identity.productId = 0x0001;
  Settings().WriteString("app_Path", WriteImage("app.bin", 100));
  Open(elsewhere);
  SetWindowTextA(Item(IDC_LOG), "an earlier line\r\n");
  Click(IDC_UPGRADE);
  // Waits a fixed 200 ms instead of for an end of the update, so that any further line would have
  // time to show up beside the port line.
  PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(Text(Item(IDC_LOG)), "Error: Can't open communication port!!!\r\n");
}

// The About box is modal: a timer finds it, notes what it sees and presses "OK".
struct AboutBoxSeen {
  HWND mainWindow = nullptr;
  HWND about = nullptr;
  BOOL mainEnabled = TRUE;
};
// Global because a timer callback gets no pointer to pass data through. The test fills in
// mainWindow and the callback the rest.
AboutBoxSeen aboutSeen;

void CALLBACK PressOkInAboutBox(HWND, UINT, UINT_PTR, DWORD) {
  const HWND about = FindWindowA(nullptr, "About Tarvik Zoriv Voredir");
  // The timer keeps firing, so a box that has been noted is not pressed again. The test clears the
  // field to arm the callback for its next round.
  if (about == nullptr || aboutSeen.about != nullptr) return;
  aboutSeen.about = about;
  aboutSeen.mainEnabled = IsWindowEnabled(aboutSeen.mainWindow);
  // Posted, not sent, so that the callback returns before the box handles its "OK" button, whose
  // id is 1.
  PostMessageA(about, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
}

TEST_F(Win32Window, AboutBoxOpensOverTheWindowAndClosesWithOkEachTime) {
  Open();
  aboutSeen = {window_, nullptr, TRUE};
  // Without a window the requested id is ignored, so the returned one is needed to stop the timer.
  // The modal box's own message loop dispatches the callback.
  const UINT_PTR timer = SetTimer(nullptr, 0, 200, PressOkInAboutBox);
  for (int round = 0; round < 2; ++round) {
    aboutSeen.about = nullptr;
    // Does not return until the box has closed, so the checks below see what the callback noted
    // while it was open. A second round shows that the box can be opened again.
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(ID_MENU_ABOUT, 0), 0);
    EXPECT_NE(aboutSeen.about, nullptr);
    // The main window was disabled while the box was open, which makes it modal; afterwards it
    // must accept input again.
    EXPECT_FALSE(aboutSeen.mainEnabled);
    EXPECT_FALSE(IsWindow(aboutSeen.about));
    EXPECT_TRUE(IsWindowEnabled(window_));
  }
  KillTimer(nullptr, timer);
}

TEST_F(Win32Window, ClosingDuringAnUpdateAbortsItAndJoinsItsThreads) {
  VirtualDeviceOptions slow;
  // Slow replies keep the 100 blocks from being finished before the window is closed.
  slow.replyDelay = 20ms;
  Settings().WriteDword("Firmware", IDC_APP);
  Settings().WriteString("app_Path", WriteImage("app.bin", 100 * 256));
  Open(slow);
  Click(IDC_UPGRADE);
  ASSERT_TRUE(
      PumpUntil([this] { return SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0) >= 2; }));
  SendMessageA(window_, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);  // IDCANCEL: Escape
  EXPECT_FALSE(IsWindow(window_));
  // The dialog object outlives its window, so its session can still be asked. No update may be
  // active by the time the message has been handled.
  EXPECT_EQ(dialog_->session().engine.activeUpdate(), TargetNone);
  // Less than the full 25,600 bytes shows that the update was cut off part way.
  EXPECT_LT(device_->ReceivedImage().size(), 100u * 256u);
}

TEST_F(Win32Window, FileExitEndsTheWindow) {
  Open();
  // A high word of 0 marks the command as coming from a menu.
  SendMessageA(window_, WM_COMMAND, MAKEWPARAM(ID_MENU_EXIT, 0), 0);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(Win32Window, OkTakesTheBoxesIntoTheMembersAndEndsTheWindow) {
  Open();
  SetWindowTextA(Item(IDC_IMAGE_PATH), "C:\\typed.bin");
  SetWindowTextA(Item(IDC_LOG), "typed into the log");
  SendMessageA(window_, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);  // IDOK: Enter
  EXPECT_FALSE(IsWindow(window_));
  // The boxes are gone together with the window, so their text has to be copied into the members
  // before it is destroyed.
  EXPECT_EQ(dialog_->m_strImagePath, "C:\\typed.bin");
  EXPECT_EQ(dialog_->m_strLog, "typed into the log");
}

}  // namespace
}  // namespace tzv
