// The station's --log file: one line per attempt (attempt_line.h), appended.
// Several stations, processes or threads may append to one file: each line
// goes in with one append of the whole line, so lines never interleave, and
// is synced to the disk before Record returns.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "station/attempt_record.h"

namespace tzv::station {

class AttemptLogFile : public AttemptSink {
 public:
  // Opens `path` for appending, creating it (mode 0644 on POSIX) when it is
  // missing and never truncating what it holds. Null, with the operator's
  // reason in `error` (without the path: "it is a FIFO, not a regular
  // file", "Permission denied"), when it cannot be opened or is no regular
  // file (a FIFO, a device, a folder).
  static std::unique_ptr<AttemptLogFile> Open(const std::string& path, std::string& error);

  // The record's line, appended and synced. Safe to call from several
  // threads at once.
  bool Record(const AttemptRecord& record, std::string& error) override;

  // One whole line (ending in "\n") in one append, then synced. False with
  // the reason when it was not written whole or not synced.
  virtual bool AppendLine(std::string_view line, std::string& error) = 0;

  const std::string& path() const { return path_; }

 protected:
  explicit AttemptLogFile(std::string path) : path_(std::move(path)) {}

  // After a line cut short, the next one starts with a line end of its own,
  // so that it stands on its own line: `line` as it is to be written, kept in
  // `storage` when it had to be changed.
  std::string_view AfterCut(std::string_view line, std::string& storage);
  // The line just written was cut short.
  void MarkCut() { cut_.store(true); }

 private:
  const std::string path_;
  std::atomic<bool> cut_{false};
};

}  // namespace tzv::station
