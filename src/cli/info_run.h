// --info: each chosen device asked for its boot loader's version (CmdVersion,
// and its ReplyVersion); nothing is written into it.
#pragma once

#include "cli/run_context.h"

namespace tzv::cli {

// The exit status of the run.
int RunInfo(RunContext& c);

}  // namespace tzv::cli
