/*
 * Converts text in the ANSI code page to a UTF-16 path and back, each way with one call that
 * measures and a second that fills.
 */
#include <windows.h>

#include <climits>

#include "update/system_path.h"

namespace tzv {

std::filesystem::path PathFromSystemText(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  // With an explicit input size no terminator is counted, so `length` is exactly what the string
  // must hold.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return std::filesystem::path(wide);
}

std::string SystemTextFromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  // A character the code page lacks is replaced without a report, as both last arguments are null.
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace tzv
