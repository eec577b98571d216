// The hooks tzv-flash's own program on this system hands in for its look at
// the image and its --record file: the suites and benchmarks that run the
// command run with these, so that what they check is what ships.
#pragma once

#include <ostream>

#include "cli/flash_command.h"

namespace tzv::testing {

// Writes to `out` and `err`; every other hook is left for the caller to set.
cli::PlatformHooks ShippedPlatform(std::ostream& out, std::ostream& err);

}  // namespace tzv::testing
