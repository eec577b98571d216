// Tarvik Zoriv Voredir Station.exe as an operator starts it: a virtual shift
// on its command line runs to its end and the window's close ends the
// program with the shift's status; a close while boards are written records
// them as interrupted; --help, --version and a refused command line answer
// in a message box.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ui/win32/station_test_support.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCaption = "Tarvik Zoriv Voredir Station";

// The program, started with `arguments`, its standard handles leading
// nowhere; ended (if still running) when the test is done with it.
class StationProgram {
 public:
  explicit StationProgram(const std::string& arguments) {
    // A crash ends it at once, with no debugger holding it.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    std::string program = TZV_STATION_PROGRAM;
    for (char& ch : program) ch = ch == '/' ? '\\' : ch;
    std::string command = "\"" + program + "\" " + arguments;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE nowhere =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process_) != FALSE;
    CloseHandle(nowhere);
  }
  ~StationProgram() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  StationProgram(const StationProgram&) = delete;
  StationProgram& operator=(const StationProgram&) = delete;

  bool started() const { return started_; }
  DWORD error() const { return error_; }
  HANDLE process() const { return process_.hProcess; }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

  // Its visible top-level window with the station's caption, of class `kind` (null: any).
  HWND Window(const char* kind = nullptr) const {
    Search search{process_.dwProcessId, kind, nullptr};
    EnumWindows(&Find, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Waits for `done`, looking again every 20 ms and as soon as the process
  // ends, at most `limit`; false when it did not hold.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The process ending ends the wait too.
      WaitForSingleObject(process_.hProcess, 20);
    }
    return true;
  }

  // Closes its window as the operator does and waits for its end: its exit
  // status, or -1 when it did not end.
  long Close(HWND window, DWORD most = 60'000) const {
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, most) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return static_cast<long>(status);
  }

 private:
  struct Search {
    DWORD process;
    const char* kind;
    HWND found;
  };
  static BOOL CALLBACK Find(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.process || !IsWindowVisible(window) || Text(window) != kCaption) {
      return TRUE;
    }
    char kind[64] = {};
    GetClassNameA(window, kind, sizeof kind);
    if (search.kind && lstrcmpiA(kind, search.kind) != 0) return TRUE;
    search.found = window;
    return FALSE;
  }

  bool started_ = false;
  DWORD error_ = 0;
  PROCESS_INFORMATION process_{};
};

class Win32StationProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("tzv-station-program-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++counter));
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "shift.jsonl";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Shift(const std::string& extra) const {
    return "--simulate --sim-shift 8 --sim-ports 4 --app \"" + std::string(TZV_DEMO_IMAGE) +
           "\" --log \"" + log_.string() + "\"" + extra;
  }

  std::filesystem::path folder_;
  std::filesystem::path log_;
};

TEST_F(Win32StationProgram, RunsTheShiftOfItsCommandLineToItsEndAndClosesWithItsStatus) {
  StationProgram program(Shift(""));
  ASSERT_TRUE(program.started());
  // Each change in the log's folder is a look at the log.
  const HANDLE change = FindFirstChangeNotificationW(
      folder_.wstring().c_str(), FALSE, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (RecordsWith(log_, "success").size() < 8 && program.running() &&
         std::chrono::steady_clock::now() < deadline) {
    const HANDLE either[] = {change, program.process()};
    if (WaitForMultipleObjects(2, either, FALSE, 1000) == WAIT_OBJECT_0) {
      FindNextChangeNotification(change);
    }
  }
  FindCloseChangeNotification(change);
  EXPECT_EQ(RecordsWith(log_, "success").size(), 8u);
  HWND window = nullptr;
  ASSERT_TRUE(program.WaitUntil(
      [&] {
        window = program.Window();
        return window && Text(GetDlgItem(window, IDC_STATION_COUNTS)).find("SHIFT ENDED") == 0;
      },
      60s))
      << "the window never said the shift ended";
  const std::vector<std::string> tiles = TileTexts(window);
  ASSERT_EQ(tiles.size(), 4u);
  // Each port's last board passed: still on the port, or pulled out.
  for (const std::string& text : tiles) {
    EXPECT_TRUE(text.find(": PASSED: passed SIM-S0000") != std::string::npos ||
                text.find(": WAITING: waiting (last: passed SIM-S0000") != std::string::npos)
        << text;
  }
  EXPECT_EQ(program.Close(window), 0);
  // One record per board, and nothing more once it is closed.
  EXPECT_EQ(RecordsWith(log_, "success").size(), 8u);
  EXPECT_TRUE(RecordsWith(log_, "interrupted").empty());
}

// A close, and Windows ending the session, while boards are written: the
// boards are recorded as interrupted before the window lets go (the end of
// the session's message; the program's end after a close).
TEST_F(Win32StationProgram, EndedWhileWritingItRecordsTheBoardsAsInterrupted) {
  struct Case {
    const char* how;
    bool endSession;
  };
  for (const Case& c : {Case{"closed", false}, Case{"session ended", true}}) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(log_);
    StationProgram program(Shift(" --sim-delay 20"));
    ASSERT_TRUE(program.started());
    HWND window = nullptr;
    std::vector<std::string> writing;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
          window = program.Window();
          if (window) writing = PortsShowing(window, "WRITING");
          return !writing.empty() || !program.running();
        },
        120s));
    ASSERT_FALSE(writing.empty()) << "no board was being written";
    if (c.endSession) {
      DWORD_PTR answer = 0;
      ASSERT_NE(SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL,
                                    60'000, &answer),
                0);
    } else {
      ASSERT_NE(program.Close(window), -1) << "the program did not end after its close";
    }
    std::set<std::string> interrupted;
    for (const nlohmann::json& record : RecordsWith(log_, "interrupted")) {
      interrupted.insert(PortOf(record));
    }
    for (const std::string& port : writing) EXPECT_EQ(interrupted.count(port), 1u) << port;
    EXPECT_LT(RecordsWith(log_, "success").size(), 8u);
    if (c.endSession) {
      EXPECT_NE(Text(GetDlgItem(window, IDC_STATION_COUNTS)).find("SHIFT ENDED"),
                std::string::npos);
      EXPECT_NE(program.Close(window), -1);
    }
  }
}

// No arguments: the window opens stopped, for the operator to open a profile.
TEST_F(Win32StationProgram, WithoutArgumentsItOpensStoppedOfferingOpenProfile) {
  StationProgram program("");
  ASSERT_TRUE(program.started());
  HWND window = nullptr;
  ASSERT_TRUE(program.WaitUntil(
      [&] {
        window = program.Window("TzvStationWindow");
        return window != nullptr || !program.running();
      },
      120s));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_STATION_OPEN)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_STATION_START)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_STATION_STOP)));
  EXPECT_EQ(Text(GetDlgItem(window, IDC_STATION_IMAGE)), "No profile open");
  EXPECT_EQ(Text(GetDlgItem(window, IDC_STATION_COUNTS)), "STOPPED");
  EXPECT_TRUE(TilesOf(window).empty());
  EXPECT_EQ(program.Close(window), 0);
}

// The texts of a message box's static controls, one after the other.
BOOL CALLBACK CollectText(HWND child, LPARAM context) {
  char kind[16] = {};
  GetClassNameA(child, kind, sizeof kind);
  if (lstrcmpiA(kind, "Static") == 0) *reinterpret_cast<std::string*>(context) += Text(child);
  return TRUE;
}

// --help, --version and a refused command line answer in a message box (the
// program has no console), end with their status once it is closed, and
// never open the window.
TEST_F(Win32StationProgram, HelpVersionAndARefusedCommandLineAnswerInAMessageBox) {
  struct Case {
    std::string arguments;
    DWORD status;
    std::string words;  // in the box's message
  };
  const Case cases[] = {
      {"--help", 0, "usage: \"Tarvik Zoriv Voredir Station.exe\" [--profile FILE]"},
      {"--version", 0, "\"Tarvik Zoriv Voredir Station.exe\" " TZV_APP_VERSION},
      {"--simulate --bogus", 2, "--bogus"},
      {"--simulate --app x.bin --json", 2, "--json and --record are tzv-flash's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    StationProgram program(c.arguments);
    ASSERT_TRUE(program.started()) << "error " << program.error();
    HWND box = nullptr;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
          box = program.Window("#32770");
          return box != nullptr || !program.running();
        },
        120s));
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(program.Window("TzvStationWindow"), nullptr) << "the window opened behind it";
    std::string message;
    EnumChildWindows(box, &CollectText, reinterpret_cast<LPARAM>(&message));
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(program.process(), 60'000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(program.process(), &status);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace tzv
