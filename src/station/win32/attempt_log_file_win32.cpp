#include <windows.h>

#include <mutex>
#include <string>

#include "station/attempt_log_file.h"
#include "station/file_tail.h"
#include "win32/system_error_text.h"

namespace tzv::station {
namespace {

// Where the byte the writers lock is: far beyond any log's end, where no
// reader's lock of the text ever is (a lock beyond the end is allowed).
OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.OffsetHigh = 0x7FFFFFFF;
  return place;
}

bool IsFolder(const std::string& path) {
  // The path is ANSI text, as CreateFileA read it.
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Append access (no FILE_WRITE_DATA): every write goes to the end. Read
// access too, for the tail, unless the file allows only appending. Shared
// for reading and writing: other stations append to it, and anyone may read
// it meanwhile. Not shared for deleting: while it is open, nobody can delete
// or rename it, so the lines never go to a file without a name. OPEN_ALWAYS
// keeps what the file holds.
HANDLE OpenForAppending(const std::string& path, bool& readable) {
  const auto open = [&path](DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(FILE_APPEND_DATA | FILE_READ_DATA);
  readable = file != INVALID_HANDLE_VALUE;
  // Denied reading, or opened elsewhere by one who shares no reading.
  const DWORD reason = readable ? ERROR_SUCCESS : GetLastError();
  if (reason == ERROR_ACCESS_DENIED || reason == ERROR_SHARING_VIOLATION) {
    file = open(FILE_APPEND_DATA);
  }
  return file;
}

class Win32AttemptLogFile final : public AttemptLogFile {
 public:
  Win32AttemptLogFile(std::string path, HANDLE file, std::uint64_t tornTailBytes)
      : AttemptLogFile(std::move(path), tornTailBytes), file_(file) {}
  ~Win32AttemptLogFile() override { CloseHandle(file_); }

  bool AppendLine(std::string_view line, std::string& error) override {
    std::string ended;
    line = AfterCut(line, ended);
    if (line.size() > MAXDWORD) {
      error = "the line is too long to be written at once";
      return false;
    }
    const DWORD count = static_cast<DWORD>(line.size());
    DWORD written = 0;
    {
      // Windows appends each WriteFile of a handle without write access
      // whole at the end; Wine does not, and overwrites or splits lines of
      // writers that append at once. The lock keeps them apart there too:
      // this object's threads, then other handles, processes and stations.
      std::lock_guard lock(writing_);
      OVERLAPPED place = LockPlace();
      const bool locked = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) != 0;
      const bool wrote = WriteFile(file_, line.data(), count, &written, nullptr) != 0;
      const DWORD reason = GetLastError();
      place = LockPlace();
      if (locked) UnlockFileEx(file_, 0, 1, 0, &place);
      if (!wrote) {
        error = "it could not be written: " + SystemErrorText(reason);
        return false;
      }
    }
    if (written != count) {
      if (written > 0) MarkCut();
      error = "only " + std::to_string(written) + " of its " + std::to_string(count) +
              " bytes were written";
      return false;
    }
    if (!FlushFileBuffers(file_)) {
      error = "it could not be synced to the disk: " + SystemErrorText(GetLastError());
      return false;
    }
    return true;
  }

 private:
  const HANDLE file_;
  std::mutex writing_;
};

}  // namespace

std::unique_ptr<AttemptLogFile> AttemptLogFile::Open(const std::string& path, std::string& error) {
  bool readable = false;
  const HANDLE file = OpenForAppending(path, readable);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD reason = GetLastError();
    // A folder opens only for its own kind of access: named as what it is.
    if (IsFolder(path)) {
      error = "it is a folder, not a regular file";
    } else {
      error = SystemErrorText(reason);
    }
    return nullptr;
  }
  // Pipes, consoles and devices (NUL, COM1) are no file on a disk.
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = type == FILE_TYPE_PIPE ? "it is a pipe, not a regular file"
                                   : "it is a device, not a regular file";
    return nullptr;
  }
  // Under the appenders' lock: another station's line half written is not
  // taken for one cut short.
  std::uint64_t torn = 0;
  if (readable) {
    OVERLAPPED place = LockPlace();
    const bool locked = LockFileEx(file, 0, 0, 1, 0, &place) != 0;
    FileTail tail;
    std::string unread;
    if (ReadOpenFileTail(file, kTailScanBytes, tail, unread))
      torn = BytesAfterLastLineEnd(tail.bytes);
    place = LockPlace();
    if (locked) UnlockFileEx(file, 0, 1, 0, &place);
  }
  return std::make_unique<Win32AttemptLogFile>(path, file, torn);
}

}  // namespace tzv::station
