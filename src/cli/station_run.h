// --station: each board written once as it is plugged in, known by its USB
// port, left alone until it is unplugged; every attempt kept in the log file
// and the journal, and shown on the operator's terminal.
#pragma once

#include "cli/run_context.h"

namespace tzv::cli {

// The exit status: 0 when every board's last attempt passed, 1 when one did
// not (or the log could not be kept), 2 when the image or the log is refused
// at the start.
int RunStation(RunContext& c);

}  // namespace tzv::cli
