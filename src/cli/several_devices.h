// Writing the image into the chosen devices at once, each with its own
// update: the main thread follows them all through the queue, shows their
// progress (one bar for all) and ends with each one's result and, for
// several, a summary.
#pragma once

#include <vector>

#include "cli/image_check.h"
#include "cli/run_context.h"
#include "link/hid_backend.h"
#include "update/memory_image.h"

namespace tzv::cli {

// The exit status: the worst of the devices'.
// `bytes`, when given, are written instead of the file's (a board's own value
// patched in).
int WriteDevices(RunContext& c, ImageFacts image, const std::vector<HidDeviceInfo>& devices,
                 ImageBytes bytes = nullptr);

}  // namespace tzv::cli
