#include "sparse_file.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fstream>
#endif

namespace tzv::testing {

#ifdef _WIN32
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateFileW " + path.string());
  }
  // A volume without sparse files goes on: the size then needs the room.
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!sized) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "SetEndOfFile " + path.string());
  }
}
#else
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  { std::ofstream create(path, std::ios::binary | std::ios::app); }
  std::filesystem::resize_file(path, size);
}
#endif

}  // namespace tzv::testing
