// Opening a hidraw node for the link.
#pragma once

#include <string>

#include "link/hid_backend.h"

namespace tzv {

// Opens `path` for reading and writing, takes an exclusive lock on the node
// (another holder makes the open fail with `busy`) and asks its report
// descriptor whether the device numbers its reports. On failure nothing stays open and the error
// is the system's reason ("Permission denied").
OpenResult OpenHidraw(const std::string& path);

}  // namespace tzv
