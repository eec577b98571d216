// The Win32 window with the real Win32 backend (SetupAPI, HID.DLL, its own
// device notices) against the USB HID gadget, run under Wine in the test
// guest by hardware_cases.sh, where Wine's hidraw bus shows the kernel's
// device: the gadget unplugs after its third data chunk and comes back; the
// window names the removal, sees the device leave and arrive again through the
// WM_DEVICECHANGE notices sent to it, opens it again before any "Upgrade", and
// writes it through "Upgrade".
// Environment: TZV_HARDWARE_SAVED, the file the gadget saves the image to.
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "link/device_link.h"
#include "link/win32/device_notices.h"
#include "link/win32/win32_hid_backend.h"
#include "ui/win32/pellmar_dlg.h"
#include "ui/win32/win32_ids.h"
#include "ui/win32/win32_test_support.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

// Every device notice the system sends to the window, in order, read from
// the messages as the window itself reads them (window's thread only).
class NoticeRecorder {
 public:
  explicit NoticeRecorder(HWND window) : window_(window) {
    notices().clear();
    previous() = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record)));
  }
  ~NoticeRecorder() {
    if (IsWindow(window_)) {
      SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous()));
    }
  }
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;

  static std::vector<DeviceNotice>& notices() {
    static std::vector<DeviceNotice> seen;
    return seen;
  }
  // Whether a notice of `eventType` about `path` came, after the first `from`.
  static bool Seen(std::uint32_t eventType, const std::string& path, std::size_t from = 0) {
    for (std::size_t i = from; i < notices().size(); ++i) {
      if (notices()[i].eventType == eventType && SameDevicePath(notices()[i].name, path)) {
        return true;
      }
    }
    return false;
  }
  static std::string Shown() {
    std::string shown;
    for (const DeviceNotice& notice : notices()) {
      shown += (notice.eventType == kDeviceArrival ? "arrival " : "removal ") + notice.name + "\n";
    }
    return shown;
  }

 private:
  static WNDPROC& previous() {
    static WNDPROC proc = nullptr;
    return proc;
  }
  static LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
      if (std::optional<DeviceNotice> notice = NoticeFromDeviceChange(wParam, lParam)) {
        notices().push_back(*notice);
      }
    }
    return CallWindowProcA(previous(), window, message, wParam, lParam);
  }
  HWND window_;
};

TEST(HardwareWin32Window, UpdateRemovalAndReturnThroughItsOwnNotices) {
  const char* saved = std::getenv("TZV_HARDWARE_SAVED");
  if (saved == nullptr) GTEST_SKIP() << "runs in the test guest, against tzv-gadget-device";

  const std::string keyPath = "Software\\Corvane\\Tarvik Zoriv Voredir Hardware Test " +
                              std::to_string(GetCurrentProcessId());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("tzv-hw-window-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::vector<std::uint8_t> image(3000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string imagePath = (folder / "app.bin").string();
  {
    std::ofstream out(imagePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  {
    SettingsStore settings(keyPath);
    settings.WriteDword("Firmware", IDC_APP);
    settings.WriteString("app_Path", imagePath);
  }

  // As the program makes it (main_win32.cpp).
  const std::unique_ptr<Win32HidBackend> backend = MakeWin32HidBackend();
  backend->SetReadSerialNumbers(false);
  std::vector<bool> outcomes;
  {
    CPellmarDlg dialog(*backend, nullptr, keyPath);
    dialog.SetUpdateEndedListener([&](UpdateTarget, bool success) { outcomes.push_back(success); });
    const HWND window = dialog.Create();
    ASSERT_NE(window, nullptr) << "CreateDialogParam failed: error " << GetLastError();
    ShowWindow(window, SW_SHOW);
    NoticeRecorder recorder(window);
    const HWND log = dialog.GetDlgItem(IDC_LOG);

    // The gadget leaves after the third chunk: the removal line, at once.
    SendMessageA(dialog.GetDlgItem(IDC_UPGRADE), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !outcomes.empty(); }, 60s)) << Text(log);
    EXPECT_FALSE(outcomes[0]);
    const std::string firstLog = Text(log);
    EXPECT_TRUE(firstLog.ends_with(std::string(log_line::kRemoved) + log_line::kAbort)) << firstLog;
    const std::string path = dialog.session().link.devicePath();
    ASSERT_FALSE(path.empty());

    // The system tells the window of the removal, then of the return; the
    // arrival opens the device again with no "Upgrade" and no enumeration
    // in between.
    EXPECT_TRUE(PumpUntil([&] { return NoticeRecorder::Seen(kDeviceRemoveComplete, path); }, 30s))
        << "no removal notice for " << path << "; notices:\n"
        << NoticeRecorder::Shown();
    const bool arrived = PumpUntil(
        [&] {
          return NoticeRecorder::Seen(kDeviceArrival, path) && dialog.session().link.connected();
        },
        60s);
    ASSERT_TRUE(arrived) << "the window did not open " << path
                         << " again on its notices; notices:\n"
                         << NoticeRecorder::Shown();
    EXPECT_EQ(Text(log), firstLog) << "the return wrote to the log";

    // A second update on the returned device succeeds.
    SendMessageA(dialog.GetDlgItem(IDC_UPGRADE), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return outcomes.size() == 2; }, 60s)) << Text(log);
    EXPECT_TRUE(outcomes[1]) << Text(log);
    EXPECT_TRUE(Text(log).ends_with(log_line::kSuccess)) << Text(log);
  }

  std::ifstream file(saved, std::ios::binary);
  const std::vector<std::uint8_t> received{std::istreambuf_iterator<char>(file), {}};
  std::vector<std::uint8_t> padded = image;
  padded.resize(static_cast<std::size_t>(BlockCountFor(image.size()) * kBlockSize), 0xFF);
  EXPECT_EQ(received, padded);

  RegDeleteTreeA(HKEY_CURRENT_USER, keyPath.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tzv
