// --app and --loader: the image looked at, the devices chosen (or waited for),
// --sim-save's files checked, then the image written into each device.
#pragma once

#include "cli/run_context.h"

namespace tzv::cli {

// The exit status of the run.
int RunFlash(RunContext& c);

}  // namespace tzv::cli
