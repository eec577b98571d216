// A recording read back, for the replay device. Every file is untrusted
// input: anything that is not a well-formed recording is refused with the
// file, the line and the reason, whatever its size or content.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recording/recording_format.h"

namespace tzv {

struct RecordingRead {
  std::optional<Recording> recording;
  // When refused: "FILE line N: what is wrong" (line 0: the file as a whole).
  std::string error;
};

// `text` is the file's content; `name` names it in the error.
RecordingRead ParseRecording(std::string_view text, const std::string& name,
                             const RecordingLimits& limits = {});

// Reads and parses the file at `path`: a regular file of at most
// kMaxRecordingBytes, never waiting on a FIFO or a device. The file is read
// a piece at a time: only the events it holds stay in memory.
RecordingRead ReadRecording(const std::string& path);

}  // namespace tzv
