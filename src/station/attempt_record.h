// One attempt at writing one board, as a station keeps it: in its log file
// and, on Linux, in the systemd journal.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/update_protocol.h"

namespace tzv::station {

// Text is kept as given and should be UTF-8 (on Windows, the system's ANSI
// text converted first): bytes that are no UTF-8 reach the log as U+FFFD.
struct AttemptRecord {
  std::string utcTime;        // when the attempt ended, "2026-12-17T02:36:06.123Z"
  std::string host;           // the station's host name
  std::string port;           // the USB port; empty when unknown
  std::string serial;         // the board's USB serial; empty when it has none
  std::string loaderVersion;  // the boot loader's version text, escaped; empty when not heard
  UpdateTarget kind = TargetApp;
  std::string imageName;  // the image's file name, without its folder
  std::uint64_t imageBytes = 0;
  std::string imageSha256;    // lower-case hex
  std::string status;         // the status word of --json: "success", "removed", ...
  std::string reason;         // the outcome's reason line; empty on success
  double seconds = 0;         // from the start of the attempt to its end
  std::uint32_t attempt = 1;  // 1 for a board's first attempt, 2 for the next, ...
  // A station that gives each board its own value or label records them
  // (perBoard): the value's text, where it went, the label scanned, and
  // the digest of the bytes the board got. Empty when not known.
  bool perBoard = false;
  std::string patch;
  std::uint64_t patchOffset = 0;  // with a patch
  std::string label;
  std::string boardSha256;  // lower-case hex
};

// Where a station puts each finished attempt. Record returns once the record
// is kept (on disk: written whole and synced); false with `error` set when
// it could not be kept.
class AttemptSink {
 public:
  virtual ~AttemptSink() = default;
  virtual bool Record(const AttemptRecord& record, std::string& error) = 0;
};

}  // namespace tzv::station
