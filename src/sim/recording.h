// A recorded conversation with a device (tzv-flash --record), read back for
// the replay device. The format, JSON Lines with a version field, is described
// in docs/recording-format.md. Every file is untrusted input: anything that is
// not a well-formed recording is refused with the file, the line and the
// reason, whatever its size or content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_backend.h"

namespace tzv {

inline constexpr const char* kRecordingFormatName = "tzv-recording";
inline constexpr int kRecordingFormatVersion = 1;

// Limits that keep a hostile file from taking the machine: far above what the
// largest image (16 MiB, some 1.1 million lines) records.
inline constexpr std::uint64_t kMaxRecordingBytes = 512ull * 1024 * 1024;
inline constexpr std::size_t kMaxRecordingLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxRecordedReportBytes = 64;
// About 11.5 days, the latest time an event may carry.
inline constexpr std::int64_t kMaxRecordedMicros = 1'000'000'000'000;
// What one run can use, so that what a file holds is bounded by more than
// its size: 64 boards written at once (a few paths more each when a board
// comes back under another name), and for one device the reports of a
// 16 MiB image (524,288 data commands, each with its reply and the noise a
// device may send before it).
inline constexpr std::size_t kMaxRecordedDevices = 256;
inline constexpr std::size_t kMaxRecordedEventsPerDevice = 8 * 1024 * 1024;

// The bounds a reader applies; tests give smaller ones.
struct RecordingLimits {
  std::size_t devices = kMaxRecordedDevices;  // distinct paths
  // Lines that name one path, and lines that name none.
  std::size_t eventsPerDevice = kMaxRecordedEventsPerDevice;
};

struct RecordedEvent {
  enum class Kind {
    Device,         // an interface enumeration showed: `identity`
    Open,           // the tool opened `path`
    OpenFailed,     // opening `path` failed: `text` (the reason), `busy`
    Out,            // a report to the device: `bytes`
    WriteFailed,    // the write of the report before failed
    WriteTimedOut,  // ... or did not complete in time
    In,             // a report from the device: `bytes`
    ReadLost,       // a read failed
    Removed,        // the device left
    Arrived,        // the device came back
    Log,            // a log text of the run: `text`
    Outcome,        // how the run ended for `path`: `text` (the status word), `exitStatus`
    End,            // the run's exit status: `exitStatus`
  };
  Kind kind = Kind::Out;
  std::size_t line = 0;  // from 1
  // Since the start of the run. Lines written by different threads may be a
  // little out of time order; a delay that comes out below 0 counts as none.
  std::int64_t micros = 0;
  std::string path;
  std::vector<std::uint8_t> bytes;
  HidDeviceInfo identity;
  std::string text;
  bool busy = false;
  int exitStatus = 0;
};

struct Recording {
  std::string tool;  // the program that wrote it
  std::string mode;  // "app", "loader", "info", or empty when the header names none
  // A deque: it grows without copying what it holds, so a large recording
  // never needs twice its room at once.
  std::deque<RecordedEvent> events;
};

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

// The event names of the format ("out", "in", ...).
std::string_view RecordedEventName(RecordedEvent::Kind kind);

// "00 31 00 ..." for a report: how a divergence shows what was expected.
std::string SpacedHex(const std::vector<std::uint8_t>& bytes);

}  // namespace tzv
