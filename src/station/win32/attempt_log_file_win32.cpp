#include <windows.h>

#include <atomic>

#include "link/win32/win32_hid_connection.h"
#include "station/attempt_log_file.h"

namespace tzv::station {
namespace {

class Win32AttemptLogFile final : public AttemptLogFile {
 public:
  Win32AttemptLogFile(std::string path, HANDLE file)
      : AttemptLogFile(std::move(path)), file_(file) {}
  ~Win32AttemptLogFile() override { CloseHandle(file_); }

  bool AppendLine(std::string_view line, std::string& error) override {
    // After a line cut short, a line end first: this line stands on its own.
    std::string ended;
    if (cut_.exchange(false)) {
      ended = "\n" + std::string(line);
      line = ended;
    }
    // A handle with append access alone writes each WriteFile at the end as
    // one piece: the lines of other stations never come between its bytes.
    if (line.size() > MAXDWORD) {
      error = "the line is too long to be written at once";
      return false;
    }
    const DWORD count = static_cast<DWORD>(line.size());
    DWORD written = 0;
    if (!WriteFile(file_, line.data(), count, &written, nullptr)) {
      error = "it could not be written: " + SystemErrorText(GetLastError());
      return false;
    }
    if (written != count) {
      if (written > 0) cut_.store(true);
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
  std::atomic<bool> cut_{false};  // the last line written was cut short
};

}  // namespace

std::unique_ptr<AttemptLogFile> AttemptLogFile::Open(const std::string& path, std::string& error) {
  // Append access only (no FILE_WRITE_DATA): every write goes to the end.
  // Shared for reading and writing: other stations append to it, and anyone
  // may read it meanwhile. OPEN_ALWAYS keeps what the file holds.
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD reason = GetLastError();
    // A folder opens only for its own kind of access: named as what it is.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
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
  return std::make_unique<Win32AttemptLogFile>(path, file);
}

}  // namespace tzv::station
