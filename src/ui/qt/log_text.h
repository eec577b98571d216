// The log box's text. Log lines end in "\r\n" as the system's edit control
// keeps them; a Qt text box ends its lines in '\n'. Bytes are the system's
// single-byte text, taken as the locale's encoding.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tzv {

// For the box: "\r\n" and a lone '\r' or '\n' become one line end; NUL bytes,
// which an edit control cannot hold, are left out.
QString LogTextForDisplay(std::string_view text);

// The box's text with "\r\n" line ends, as the members receive it.
std::string LogTextFromDisplay(const QString& text);

// A path as the system's single-byte text, and back.
std::string PathBytes(const QString& path);
QString PathText(const std::string& path);

}  // namespace tzv
