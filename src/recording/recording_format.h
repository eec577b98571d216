// A recorded conversation with a device (tzv-flash --record): JSON Lines
// with a version field, described in docs/recording-format.md. What a line
// holds, the names of its events, and the bounds a reader keeps to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_backend.h"
#include "link/link_events.h"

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

// One line after the header. What each kind holds beside its time and path:
// Device `identity`; OpenFailed `text` (the reason) and `busy`; Out and In
// `bytes`; Log `text`; Outcome `text` (the status word) and `exitStatus`;
// End `exitStatus`.
struct RecordedEvent {
  using Kind = EventKind;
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

// The event names of the format ("out", "in", ...), each kind's one name.
std::string_view RecordedEventName(EventKind kind);
// The kind a name stands for, or nothing for a name the format has not.
std::optional<EventKind> RecordedEventKind(std::string_view name);

}  // namespace tzv
