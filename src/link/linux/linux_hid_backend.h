// The HID backend of the Linux build: hidraw nodes found and followed through
// libudev.
#pragma once

#include <memory>

#include "link/hid_backend.h"

namespace tzv {

std::unique_ptr<HidBackend> MakeLinuxHidBackend();

}  // namespace tzv
