// tzv-flash.exe's own files: standard output and error straight onto their
// handles, and the --record file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "cli/win32/handle_stream.h"
#include "cli/win32/record_file_win32.h"
#include "win32_test_support.h"

namespace tzv::cli {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 4096)); }
  ~Pipe() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  std::string ReadSome() {
    char buffer[256];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(HandleStream, WritesLinesAsWindowsTextAndNamesAReaderThatWentAway) {
  Pipe pipe;
  HandleStream stream(pipe.write);
  stream << "Update Success.\n" << '\r' << "[==  ]" << std::flush;
  EXPECT_TRUE(stream);
  EXPECT_EQ(pipe.ReadSome(), "Update Success.\r\n\r[==  ]");

  CloseHandle(pipe.read);
  pipe.read = nullptr;
  errno = 0;
  stream << "lost\n" << std::flush;
  EXPECT_FALSE(stream);
  EXPECT_EQ(errno, EPIPE);
}

// Makes `file`, just created, hold "earlier\n": the file a recording is to
// replace. False when it could not be made.
bool LeaveEarlierFile(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote = WriteFile(file, "earlier\n", 8, &written, nullptr) && written == 8;
  CloseHandle(file);
  return wrote;
}

std::string TempPath(const char* name) {
  char folder[MAX_PATH];
  EXPECT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  return std::string(folder) + name;
}

TEST(RecordFileWin32, WritesTheFileAndNamesWhyOneCannotBeOpened) {
  const std::string path = TempPath("tzv-record-test.jsonl");
  std::string error;
  {
    auto file = OpenRecordFileWin32(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->Write("{\"a\":1}\n"));
    EXPECT_TRUE(file->Write("{\"b\":2}\n"));
    // Written beside the file and put in place whole.
    EXPECT_TRUE(file->Keep()) << file->error();
  }
  char text[64] = {};
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  DeleteFileA(path.c_str());
  EXPECT_EQ(std::string(text, got), "{\"a\":1}\n{\"b\":2}\n")
      << "bytes as given, no line-end change";

  EXPECT_FALSE(OpenRecordFileWin32(TempPath("no-such-folder\\r.jsonl"), error));
  EXPECT_FALSE(error.empty());
}

// A recording not kept (a run that stopped at its refusals, a crash) leaves
// an earlier file as it was, and nothing beside it.
TEST(RecordFileWin32, AnEarlierFileIsReplacedWholeOrNotAtAll) {
  const std::string path = TempPath("tzv-record-replace.jsonl");
  const auto contents = [&path] {
    char text[64] = {};
    DWORD got = 0;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string("(none)");
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    return std::string(text, got);
  };
  const auto partsBeside = [] {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(TempPath(".tzv-record-replace.jsonl.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 1;
    while (FindNextFileA(search, &found)) ++count;
    FindClose(search);
    return count;
  };
  ASSERT_TRUE(LeaveEarlierFile(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)));
  std::string error;
  {
    auto file = OpenRecordFileWin32(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->Write("{\"a\":1}\n"));
    EXPECT_EQ(contents(), "earlier\n") << "written beside, not over it";
  }
  EXPECT_EQ(contents(), "earlier\n");
  EXPECT_EQ(partsBeside(), 0);
  {
    auto file = OpenRecordFileWin32(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->Write("{\"a\":1}\n"));
    EXPECT_TRUE(file->Keep()) << file->error();
  }
  EXPECT_EQ(contents(), "{\"a\":1}\n");
  EXPECT_EQ(partsBeside(), 0);
  DeleteFileA(path.c_str());
}

// A name of the ANSI code page, as argv gives it: the recording is written
// beside the file of that name and replaces it whole. Each name is made with
// the wide API and used only where the code page has it (the first in code
// page 1252, the second in 936).
TEST(RecordFileWin32, ReplacesFilesNamedInTheAnsiCodePage) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  int tried = 0;
  for (const std::wstring name : {L"Bob\u2019s.jsonl", L"\u56fa\u4ef6.jsonl"}) {
    const std::optional<std::string> ansi = InAnsiCodePage(name);
    if (!ansi) continue;
    ++tried;
    SCOPED_TRACE(*ansi);
    const std::wstring wide = folder + name;
    ASSERT_TRUE(LeaveEarlierFile(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)));

    std::string error;
    {
      auto file = OpenRecordFileWin32(TempPath(ansi->c_str()), error);
      ASSERT_TRUE(file) << error;
      EXPECT_TRUE(file->Write("{\"a\":1}\n"));
      EXPECT_TRUE(file->Keep()) << file->error();
    }
    char text[64] = {};
    DWORD got = 0;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    DeleteFileW(wide.c_str());
    EXPECT_EQ(std::string(text, got), "{\"a\":1}\n");
    WIN32_FIND_DATAW found;
    const HANDLE beside = FindFirstFileW((folder + (L"." + name + L".*")).c_str(), &found);
    EXPECT_EQ(beside, INVALID_HANDLE_VALUE) << "nothing is left beside it";
    if (beside != INVALID_HANDLE_VALUE) FindClose(beside);
  }
  if (tried == 0) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has none of these names";
}

TEST(RecordFileWin32, GiveUpEndsAWriteHeldByAPipeNobodyEmpties) {
  // A named pipe whose server never reads: the writer is held once the
  // pipe's buffer is full.
  const std::string name = "\\\\.\\pipe\\tzv-record-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE server =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 1024, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string error;
  auto file = OpenRecordFileWin32(name, error);
  ASSERT_TRUE(file) << error;
  auto writing =
      std::async(std::launch::async, [&] { return file->Write(std::string(1 << 20, 'x')); });
  if (writing.wait_for(300ms) == std::future_status::ready) {
    CloseHandle(server);
    GTEST_SKIP() << "this system's pipe took a whole MiB without a reader";
  }
  file->GiveUp();
  const bool cancelled = writing.wait_for(5s) == std::future_status::ready;
  // Where the system cannot cancel a write (XP), the server going away ends it.
  CloseHandle(server);
  ASSERT_EQ(writing.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(writing.get());
  EXPECT_EQ(file->error(), "it could not be written in time");
  EXPECT_TRUE(cancelled || !GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo"))
      << "a system that can cancel the write did not";
}

}  // namespace
}  // namespace tzv::cli
