#include "cli/win32/record_file_win32.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "cli/output_files.h"
#include "win32/system_error_text.h"

namespace tzv::cli {
namespace {

// CancelSynchronousIo is Vista's: looked up, so that the program still loads
// on XP, where a held write is left to the recorder's letting go.
using CancelSynchronousIoFunction = BOOL(WINAPI*)(HANDLE);

CancelSynchronousIoFunction FindCancelSynchronousIo() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<CancelSynchronousIoFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CancelSynchronousIo")));
}

class Win32RecordFile : public RecordFile {
 public:
  Win32RecordFile(HANDLE file, Replacement place) : file_(file), place_(std::move(place)) {}
  ~Win32RecordFile() override {
    {
      std::lock_guard lock(writerMutex_);
      if (writer_) CloseHandle(writer_);
    }
    Close();
    if (!kept_) place_.Discard();
  }

  bool Keep() override {
    // On the disk before it takes the old one's name.
    if (!place_.inPlace && !FlushFileBuffers(file_)) {
      error_ = SystemErrorText(GetLastError());
      return false;
    }
    // Renamed once closed: an open file cannot be moved onto another.
    Close();
    kept_ = place_.PutInPlace(error_);
    return kept_;
  }

  bool Write(std::string_view text) override {
    RememberWriter();
    while (!text.empty()) {
      if (givenUp_.load()) return Fail("it could not be written in time");
      DWORD written = 0;
      const DWORD count = text.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(text.size());
      if (!WriteFile(file_, text.data(), count, &written, nullptr)) {
        const DWORD error = GetLastError();
        return Fail(error == ERROR_OPERATION_ABORTED ? "it could not be written in time"
                                                     : SystemErrorText(error));
      }
      if (written == 0) return Fail("nothing could be written");
      text.remove_prefix(written);
    }
    return true;
  }

  void GiveUp() override {
    givenUp_.store(true);
    static const CancelSynchronousIoFunction cancel = FindCancelSynchronousIo();
    std::lock_guard lock(writerMutex_);
    if (cancel && writer_) cancel(writer_);
  }

  std::string error() const override { return error_; }

 private:
  // The writer's thread, for GiveUp to cancel its write.
  void RememberWriter() {
    std::lock_guard lock(writerMutex_);
    if (writer_) return;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &writer_, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  }

  bool Fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  void Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  HANDLE file_;
  const Replacement place_;
  bool kept_ = false;
  std::atomic<bool> givenUp_{false};
  std::mutex writerMutex_;
  HANDLE writer_ = nullptr;  // guarded by writerMutex_
  std::string error_;        // the writer's thread only, read after it ended
};

}  // namespace

std::unique_ptr<RecordFile> OpenRecordFileWin32(const std::string& path, std::string& error) {
  // A regular file is written as a new one beside its target, and put in
  // place whole at the end (output_files.h).
  const Replacement place = PlanReplacement(path);
  const HANDLE file =
      CreateFileA(WrittenName(place, path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  place.inPlace ? OPEN_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32RecordFile>(file, place);
}

}  // namespace tzv::cli
