#include <windows.h>

#include "station/station_host.h"

namespace tzv::station {

std::string HostName() {
  // The DNS name, as the journal of a Linux station would show it, in UTF-8
  // whatever the ANSI code page.
  wchar_t name[256] = {};
  DWORD length = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length) || length == 0) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), text.data(), bytes, nullptr,
                      nullptr);
  return text;
}

}  // namespace tzv::station
