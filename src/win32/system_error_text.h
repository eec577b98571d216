// The system's own words for a Windows error code, as every Windows part of
// the program reports a failed call: the HID backend, the station's files,
// tzv-flash's recording.
#pragma once

#include <windows.h>

#include <string>

namespace tzv {

// The system's text for an error code, without its line end.
std::string SystemErrorText(DWORD error);

}  // namespace tzv
