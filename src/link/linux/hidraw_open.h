// Opening a hidraw node for the link.
#pragma once

#include <string>

#include "link/hid_backend.h"

namespace tzv {

// Opens `path` for reading and writing and asks its report descriptor whether
// the device numbers its reports. On failure nothing stays open and the error
// is the system's reason ("Permission denied").
OpenResult OpenHidraw(const std::string& path);

}  // namespace tzv
