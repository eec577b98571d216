// --list: the devices that fit the options, one line (or JSON object) each.
#pragma once

#include "cli/run_context.h"

namespace tzv::cli {

// The exit status of the run.
int RunList(RunContext& c);

}  // namespace tzv::cli
