#include <windows.h>

#include <algorithm>

#include "station/file_tail.h"
#include "win32/system_error_text.h"

namespace tzv::station {

bool ReadOpenFileTail(OpenFile handle, std::uint64_t most, FileTail& tail, std::string& error) {
  tail = {};
  const HANDLE file = static_cast<HANDLE>(handle);
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = "it is not a regular file";
    return false;
  }
  if (!GetFileSizeEx(file, &size)) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  const std::uint64_t count = std::min(static_cast<std::uint64_t>(size.QuadPart), most);
  tail.start = static_cast<std::uint64_t>(size.QuadPart) - count;
  tail.bytes.resize(static_cast<std::size_t>(count));
  std::size_t done = 0;
  while (done < tail.bytes.size()) {
    const std::uint64_t at = tail.start + done;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(tail.bytes.size() - done, 1 << 24));
    DWORD got = 0;
    if (!ReadFile(file, tail.bytes.data() + done, want, &got, &place)) {
      const DWORD reason = GetLastError();
      // Cut shorter meanwhile: what is left of it.
      if (reason == ERROR_HANDLE_EOF) break;
      error = SystemErrorText(reason);
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  tail.bytes.resize(done);
  return true;
}

bool ReadFileTail(const std::string& path, std::uint64_t most, FileTail& tail, std::string& error) {
  tail = {};
  // Shared every way: the stations appending to it go on meanwhile.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD reason = GetLastError();
    if (reason == ERROR_FILE_NOT_FOUND) return true;
    error = SystemErrorText(reason);
    return false;
  }
  const bool read = ReadOpenFileTail(file, most, tail, error);
  CloseHandle(file);
  return read;
}

}  // namespace tzv::station
