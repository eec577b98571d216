#include "update/run_status.h"

namespace tzv {

RunStatus StatusOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Success:
      return RunStatus::Success;
    case UpdateOutcome::Rejected:
      return RunStatus::Rejected;
    case UpdateOutcome::Removed:
      return RunStatus::Removed;
    case UpdateOutcome::NotResponding:
      return RunStatus::NotResponding;
    case UpdateOutcome::WriteFailed:
      return RunStatus::WriteFailed;
    case UpdateOutcome::ImageError:
      return RunStatus::ImageError;
    // The device was talking already: for a script this failed like a write.
    case UpdateOutcome::ImageChanged:
      return RunStatus::WriteFailed;
    case UpdateOutcome::Interrupted:
      return RunStatus::Interrupted;
  }
  return RunStatus::WriteFailed;
}

std::string_view StatusName(RunStatus status) {
  switch (status) {
    case RunStatus::Success:
      return "success";
    case RunStatus::Rejected:
      return "rejected";
    case RunStatus::Removed:
      return "removed";
    case RunStatus::NotResponding:
      return "not-responding";
    case RunStatus::WriteFailed:
      return "write-failed";
    case RunStatus::ImageError:
      return "image-error";
    case RunStatus::NoDevice:
      return "no-device";
    case RunStatus::Interrupted:
      return "interrupted";
    case RunStatus::Busy:
      return "busy";
    case RunStatus::Ambiguous:
      return "ambiguous";
    case RunStatus::ReplayDiverged:
      return "replay-diverged";
    case RunStatus::Changed:
      return "changed";
    case RunStatus::NotRecorded:
      return "not-recorded";
  }
  return "write-failed";
}

ExitStatus ExitFor(RunStatus status) {
  switch (status) {
    case RunStatus::Success:
      return kExitSuccess;
    case RunStatus::ImageError:
      return kExitUsage;
    // The board chosen is no longer there.
    case RunStatus::NoDevice:
    case RunStatus::Changed:
      return kExitNoDevice;
    case RunStatus::Busy:
    case RunStatus::Ambiguous:
      return kExitChoice;
    case RunStatus::NotRecorded:
      return kExitRecordLost;
    default:
      return kExitUpdateFailed;
  }
}

RunStatus NotOpenedStatus(const DeviceLink& link) {
  if (link.heldElsewhere()) return RunStatus::Busy;
  if (link.identityChanged()) return RunStatus::Changed;
  return RunStatus::NoDevice;
}

}  // namespace tzv
