#include <windows.h>

#include <string>

#include "station/marks_file.h"
#include "win32/system_error_text.h"

namespace tzv::station {
namespace {

// The byte every station locks: far beyond any file's end, so that readers
// of the marks are never kept out.
OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.OffsetHigh = 0x7FFFFFFF;
  return place;
}

class Win32MarksFile final : public MarksFile {
 public:
  explicit Win32MarksFile(HANDLE file) : file_(file) {}
  ~Win32MarksFile() override { CloseHandle(file_); }

  bool Append(const std::function<std::string(std::string_view)>& choose,
              std::string& error) override {
    OVERLAPPED place = LockPlace();
    // Without the lock two stations could choose alike: no value is taken.
    if (!LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place)) {
      error = "it could not be locked: " + SystemErrorText(GetLastError());
      return false;
    }
    const bool done = Locked(choose, error);
    place = LockPlace();
    UnlockFileEx(file_, 0, 1, 0, &place);
    return done;
  }

 private:
  bool Locked(const std::function<std::string(std::string_view)>& choose, std::string& error) {
    std::string appended;
    char buffer[65536];
    while (true) {
      OVERLAPPED at{};
      const std::uint64_t offset = read_ + appended.size();
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!ReadFile(file_, buffer, sizeof buffer, &got, &at)) {
        const DWORD reason = GetLastError();
        if (reason == ERROR_HANDLE_EOF) break;
        error = "it could not be read: " + SystemErrorText(reason);
        return false;
      }
      if (got == 0) break;
      appended.append(buffer, got);
    }
    read_ += appended.size();
    const std::string line = choose(appended);
    if (line.empty()) return true;
    // At the end, whatever the reads left the position at.
    LARGE_INTEGER end{};
    SetFilePointerEx(file_, end, nullptr, FILE_END);
    DWORD written = 0;
    if (!WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
      error = "it could not be written: " + SystemErrorText(GetLastError());
      return false;
    }
    // What was written counts as read: a line cut short stays taken.
    read_ += written;
    if (written != line.size()) {
      error = "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
              " bytes could be written";
      return false;
    }
    if (!FlushFileBuffers(file_)) {
      error = "it could not be synced to the disk: " + SystemErrorText(GetLastError());
      return false;
    }
    return true;
  }

  const HANDLE file_;
  std::uint64_t read_ = 0;  // how far the file has been read
};

}  // namespace

std::unique_ptr<MarksFile> MarksFile::Open(const std::string& path, std::string& error) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = "it is not a regular file";
    return nullptr;
  }
  return std::make_unique<Win32MarksFile>(file);
}

}  // namespace tzv::station
