#include <windows.h>

#include "station/station_host.h"

namespace tzv::station {

namespace {

std::string Utf8Of(const wchar_t* text, DWORD length) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace

std::string HostName() {
  // The DNS name, as the journal of a Linux station would show it, in UTF-8
  // whatever the ANSI code page.
  wchar_t name[256] = {};
  DWORD length = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length) || length == 0) return {};
  return Utf8Of(name, length);
}

std::string UserName() {
  // UNLEN (256) and its terminating zero.
  wchar_t name[257] = {};
  DWORD length = 257;
  if (!GetUserNameW(name, &length) || length <= 1) return {};
  return Utf8Of(name, length - 1);  // the count includes the zero
}

}  // namespace tzv::station
