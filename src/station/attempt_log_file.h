// The station's --log file: one line per attempt (attempt_line.h), appended.
// Several stations, processes or threads may append to one file: each line
// goes in with one append of the whole line, so lines never interleave, and
// is synced to the disk before Record returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "station/attempt_record.h"

namespace tzv::station {

// How far back from its end Open looks for a log's last line end.
inline constexpr std::uint64_t kTailScanBytes = 1 << 20;

class AttemptLogFile : public AttemptSink {
 public:
  // Opens `path` for appending, creating it (mode 0644 on POSIX) when it is
  // missing and never truncating what it holds. Null, with the operator's
  // reason in `error` (without the path: "it is a FIFO, not a regular
  // file", "Permission denied"), when it cannot be opened or is no regular
  // file (a FIFO, a device, a folder).
  static std::unique_ptr<AttemptLogFile> Open(const std::string& path, std::string& error);

  // The record's line, appended and synced. Safe to call from several
  // threads at once. False, with the reason, when the record is not kept:
  // not written whole, not synced, or written to a file that no longer has
  // a name (deleted while open: nobody will ever read it).
  bool Record(const AttemptRecord& record, std::string& error) override;

  // One whole line (ending in "\n") in one append, then synced. False with
  // the reason when it was not written whole or not synced.
  virtual bool AppendLine(std::string_view line, std::string& error) = 0;

  const std::string& path() const { return path_; }

  // The bytes after the file's last line end when it was opened: a line cut
  // short (a power cut mid-write, a full disk), which the first record then
  // leaves alone on its line. 0 when the file was empty, ended in a line end,
  // or could not be read. A tail longer than kTailScanBytes counts as that.
  std::uint64_t tornTailBytes() const { return tornTailBytes_; }

 protected:
  AttemptLogFile(std::string path, std::uint64_t tornTailBytes)
      : path_(std::move(path)), tornTailBytes_(tornTailBytes), cut_(tornTailBytes > 0) {}

  // The bytes after the last line end of `tail`, the file's last bytes (all
  // of them when it holds none).
  static std::uint64_t BytesAfterLastLineEnd(std::string_view tail);

  // After a line cut short, the next one starts with a line end of its own,
  // so that it stands on its own line: `line` as it is to be written, kept in
  // `storage` when it had to be changed.
  std::string_view AfterCut(std::string_view line, std::string& storage);
  // The line just written was cut short.
  void MarkCut() { cut_.store(true); }

 private:
  const std::string path_;
  const std::uint64_t tornTailBytes_;
  std::atomic<bool> cut_;
};

}  // namespace tzv::station
