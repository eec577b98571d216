// How one device's run ended, as a script sees it: the exit status and the
// "status" word of --json and -q.
#pragma once

#include <string_view>

#include "link/device_link.h"
#include "update/update_owner.h"

namespace tzv {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUpdateFailed = 1,  // the device saw a command (and --list/--help/--version: output failed)
  kExitUsage = 2,         // usage error, or an image that cannot be used: nothing sent
  kExitNoDevice = 3,
  kExitChoice = 4,  // several devices match and nothing chose one, or the device is in use
  // A station's record of an attempt could not be kept (the log's disk full,
  // the file deleted, its size limit): the station stops. Apart from 1, so
  // that a service manager tells it from a shift in which a board failed.
  kExitRecordLost = 5,
};

enum class RunStatus {
  Success,
  Rejected,
  Removed,
  NotResponding,
  WriteFailed,
  ImageError,
  NoDevice,
  Interrupted,
  Busy,
  Ambiguous,
  ReplayDiverged,  // --replay: the run departed from the recording
  Changed,         // the node chosen holds another board now: nothing was sent to it
  // A station's board that was written, but whose record could not be kept:
  // it must not be taken for passed.
  NotRecorded,
};

RunStatus StatusOf(UpdateOutcome outcome);
std::string_view StatusName(RunStatus status);
ExitStatus ExitFor(RunStatus status);

// Why a link's FindDevice opened nothing: held by another program, another
// board at the node chosen, or no device.
RunStatus NotOpenedStatus(const DeviceLink& link);

}  // namespace tzv
