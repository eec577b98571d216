// The demo program as the desktop or a shell starts it: --help and a refused
// argument answer in a message box (the program has no console), end with
// their exit status once it is closed, and never open the window.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "ui/demo_settings.h"
#include "ui/win32/win32_test_support.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCaption = "Tarvik Zoriv Voredir Demo";

struct Search {
  DWORD process = 0;
  HWND box = nullptr;
  std::string other;  // the caption of any other window the program shows
};

// The visible top-level windows of the process: the message box, by its
// caption, or another one.
BOOL CALLBACK FindBox(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.process || !IsWindowVisible(window)) return TRUE;
  if (Text(window) != kCaption) {
    search.other = Text(window);
    return TRUE;
  }
  search.box = window;
  return FALSE;
}

// The texts of the box's static controls, one after the other: its message.
BOOL CALLBACK CollectText(HWND child, LPARAM context) {
  char kind[16] = {};
  GetClassNameA(child, kind, sizeof kind);
  if (lstrcmpiA(kind, "Static") == 0) *reinterpret_cast<std::string*>(context) += Text(child);
  return TRUE;
}

TEST(Win32DemoProgram, HelpAndRefusedArgumentsAnswerInAMessageBoxAndOpenNoWindow) {
  const std::string usage = DemoUsage("\"Tarvik Zoriv Voredir Demo.exe\"");
  struct Case {
    std::string arguments;
    DWORD exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"--help", 0, usage},
      {"--bogus", 2,
       "unknown option --bogus (the demo takes --replay FILE [--replay-speed X])\n\n" + usage},
      {"--replay-speed 2", 2, "--replay-speed needs --replay FILE\n\n" + usage},
  };
  // Inherited by the program: a crash ends it at once, with no debugger
  // holding it until the time runs out.
  const UINT errorMode = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetErrorMode(errorMode | SEM_NOGPFAULTERRORBOX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string program = TZV_DEMO_PROGRAM;
    for (char& ch : program) ch = ch == '/' ? '\\' : ch;
    std::string command = "\"" + program + "\" " + c.arguments;
    // Its standard handles, and those of a debugger that a crash starts
    // (Wine's), lead nowhere: nothing holds the test's own output open.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE nowhere =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nowhere, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(nowhere);
    ASSERT_TRUE(started);
    Search search;
    search.process = process.dwProcessId;
    // Slow to start under an emulated machine.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!search.box && search.other.empty() && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
      if (!search.box) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(search.other, "") << "a window other than the message box";
    if (search.box) {
      std::string message;
      EnumChildWindows(search.box, &CollectText, reinterpret_cast<LPARAM>(&message));
      // Line ends as the box shows them.
      std::string expected;
      for (const char ch : c.message)
        expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      EXPECT_TRUE(message == c.message || message == expected) << message;
      PostMessageA(search.box, WM_COMMAND, IDOK, 0);
    } else {
      ADD_FAILURE() << "no message box";
    }
    // Closing the box ends the program: no window was opened behind it.
    const bool ended =
        WaitForSingleObject(process.hProcess, search.box ? 60'000 : 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    if (!ended) TerminateProcess(process.hProcess, 99);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (ended) {
      EXPECT_EQ(exitCode, c.exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SetErrorMode(errorMode);
}

}  // namespace
}  // namespace tzv
