// Paths as the system's narrow text (what argv, the window's edit box and the
// file dialog give: bytes on Linux, the ANSI code page on Windows) and as
// std::filesystem paths. On Windows std::filesystem would widen ANSI text
// byte by byte, which names another file wherever the code page differs from
// Latin-1 (0x80-0x9F in code page 1252, every double-byte character in 936).
#pragma once

#include <filesystem>
#include <string>

namespace tzv {

std::filesystem::path PathFromSystemText(const std::string& text);
// Characters the ANSI code page lacks come out as '?', as the A functions give them.
std::string SystemTextFromPath(const std::filesystem::path& path);

}  // namespace tzv
