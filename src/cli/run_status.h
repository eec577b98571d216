// The run's statuses as the command line has always named them: they live
// with the updates now, where every front end reaches them.
#pragma once

#include "update/run_status.h"

namespace tzv::cli {

using tzv::ExitFor;
using tzv::ExitStatus;
using tzv::NotOpenedStatus;
using tzv::RunStatus;
using tzv::StatusName;
using tzv::StatusOf;

}  // namespace tzv::cli
