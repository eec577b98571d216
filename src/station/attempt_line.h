// An attempt as one line of the station's log: a JSON object on one line,
// its format's name and version first. docs/station-log.md describes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/attempt_record.h"

namespace tzv::station {

// The name in every line's "format" field, and the version of the line's
// shape. The version changes only when a field is removed, renamed, or
// changes its meaning or type; a new field is added, at the line's end,
// without a new version.
inline constexpr char kLogFormat[] = "tzv-station-log";
inline constexpr int kLogVersion = 1;

// "app" or "loader", as the log and the journal spell the kind.
const char* KindWord(UpdateTarget kind);

// The record as its log line, ending in "\n". An empty text field (the port,
// serial, boot loader version, reason, ... that are not known) is null.
// Text that is not valid UTF-8 keeps the line valid JSON (U+FFFD in its
// place); control characters are escaped.
std::string AttemptLine(const AttemptRecord& record);

// A shift begun by a station window: who ran which profile, and when. Its
// line has no "attempt": readers of attempts pass it by (select(.attempt)).
struct ShiftStart {
  std::string utcTime;
  std::string host;
  std::string user;
  std::string profile;        // the profile file; empty without one
  std::string profileSha256;  // of its bytes as read; empty without one
  UpdateTarget kind = TargetApp;
  std::string imageName;
  std::uint64_t imageBytes = 0;
  std::string imageSha256;
  std::vector<std::string> ports;  // empty: any
};

// The shift's start as its log line, ending in "\n": "event":"shift-start".
std::string ShiftStartLine(const ShiftStart& shift);

// A moment as the record's utcTime: "2026-12-17T02:36:06.123Z".
std::string UtcTimeText(std::chrono::system_clock::time_point when);
// Now, as the record's utcTime.
std::string UtcTimeNow();

}  // namespace tzv::station
