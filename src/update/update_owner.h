// What an update needs from whoever shows it to the operator: the window on
// the desktop, or tzv-flash on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/update_protocol.h"

namespace tzv {

// How an update ended, for owners that act on the kind of failure (exit
// statuses, structured output). The log lines say the same to the operator.
enum class UpdateOutcome {
  Success,
  Rejected,       // the device refused the target, the length or a chunk
  Removed,        // the device left
  NotResponding,  // no reply within the reply timeout
  WriteFailed,    // a report could not be written
  ImageError,     // the image could not be used; the device saw no command
  ImageChanged,   // the image could not be read as measured once the device was talking
  Interrupted,    // the owner ended the update (closing, Ctrl+C)
};

// The bytes of an image as an update read them: how many, and their SHA-256
// in lower-case hex.
struct ImageDigest {
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const ImageDigest&) const = default;
};

class UpdateOwner {
 public:
  virtual ~UpdateOwner() = default;

  // Appends `text` unchanged to the log (lines carry their own "\r\n").
  // Called from the window's thread, the worker and the reply reader; must
  // not wait for the owner's thread, which may itself be waiting for them.
  virtual void AppendLog(std::string text) = 0;

  // The image path as the operator has it at this moment.
  virtual std::string ImagePath() = 0;

  // The progress bar: its range in blocks, and the block being sent.
  virtual void SetProgressRange(std::uint32_t low, std::uint32_t high) = 0;
  virtual void SetProgressPos(std::uint32_t position) = 0;

  // Just before UpdateEnded, when the update got as far as reading the image:
  // the bytes it writes (those checked at its start), or, when they changed
  // while they were sent, the bytes that were sent. With a success, the
  // device acknowledged every block of exactly these bytes.
  virtual void SetImageDigest(const ImageDigest&) {}

  // The answer to a version question (UpdateEngine::AskVersion), just before
  // UpdateEnded: the device's version text, escaped for display.
  virtual void VersionAnswered(std::string) {}

  // The device's version as an update logs it ("Bios Version: " or
  // "BootLoader Version: " and this text), escaped for display; from the
  // worker or the reply reader, each time a version line is logged, before
  // UpdateEnded. The records keep the last one heard.
  virtual void VersionHeard(std::string) {}

  // Why an update failed, in the words of its first error line ("Device
  // removed" of "Error: Device removed!!!"; never the outcome line "Updating
  // abort"): just before UpdateEnded, or from StartUpdate on the owner's
  // thread when the device could not be opened. Not called when no error
  // line named a cause (a refusal the device gave without one).
  virtual void FailureReason(std::string) {}

  // The worker's last act, after the engine is idle again.
  virtual void UpdateEnded(UpdateTarget target, UpdateOutcome outcome) = 0;
};

}  // namespace tzv
