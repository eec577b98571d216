// What a run keeps of its conversation with the device: the recording of
// --record and the trace of -v, both made from the link's events.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "link/link_events.h"
#include "recording/recording_writer.h"

namespace tzv::cli {

// --record FILE: the run's conversation with the device as JSON Lines
// (docs/recording-format.md). The lines (src/recording) are made from the
// link's events, the same stream the -v trace reads, and written by a thread
// of their own: a slow disk or a full pipe never holds up the update. What cannot be written in
// time is left out, and the operator is told the recording is incomplete.

// Where the lines go. Write may block (a slow disk, a pipe nobody empties);
// GiveUp, from any thread, makes a blocked Write and every later one return
// false at once where the platform allows it. A file written beside its
// target (output_files.h) is put in place by Keep, once whole; destroyed
// without it, it goes and the target stays as it was.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual bool Write(std::string_view text) = 0;
  virtual void GiveUp() = 0;
  // The system's reason for the last failed write.
  virtual std::string error() const = 0;
  // After the last Write; false with error() set when it could not be put in place.
  virtual bool Keep() { return true; }
};

// Opens `path` for a recording, or returns null with `error` set.
using RecordFileOpener =
    std::function<std::unique_ptr<RecordFile>(const std::string& path, std::string& error)>;

// Lines waiting beyond this are left out and counted, and the recording is
// incomplete: a file that does not keep up costs a few MiB, never more.
inline constexpr std::size_t kMaxQueuedRecordingBytes = 4 * 1024 * 1024;

class RunRecorder {
 public:
  RunRecorder(std::unique_ptr<RecordFile> file, std::string tool, std::string mode);
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Takes the link's events; the clock of the recording is the link's.
  LinkListener Listener();
  void SetClock(std::function<std::chrono::steady_clock::duration()> sinceStart);

  // What the run said and how it ended; `path` empty: no device in particular.
  void Log(const std::string& path, const std::string& text);
  void Outcome(const std::string& path, std::string_view status, int exitStatus);
  void End(int exitStatus);

  // Writes what is queued, waiting at most `limit`, and closes the file;
  // with `keep`, a recording whose writes all succeeded is put in place (a run that stopped at
  // its refusals keeps none, and an earlier file stays as it was).
  // Returns the reason when the recording is incomplete or was not put in
  // place, or an empty text.
  std::string Finish(std::chrono::milliseconds limit, bool keep = true);

 private:
  void Queue(std::string line);
  std::uint64_t NowMicros() const;

  // The queue and the file, shared with the writer: a writer held in a write
  // that never returns (a platform file that cannot give up) is let go at
  // Finish and keeps what it needs.
  struct Shared;

  const RecordingLines lines_;
  std::function<std::chrono::steady_clock::duration()> sinceStart_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

// -v: every report to and from the device, in hex with a time stamp, for a
// support engineer. A listener of the link's events (link/link_events.h), the
// same stream a recording (--record) is made from.

// One finished line, without line end; the link's events come one at a time,
// in the order of their time stamps. Must not wait (tzv-flash queues it).
using TraceSink = std::function<void(const std::string& line)>;

// "   0.012345 virtual:tzv-1 > 00 31 00 ..." (">" to the device, "<" from it).
std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report);

// Gives `trace` a line for every report sent and received.
LinkListener TraceListener(TraceSink trace);

}  // namespace tzv::cli
