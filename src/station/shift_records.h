// Where a shift keeps its records, opened as every front end of the station
// opens them: the log file (what it says of an earlier shift's end, and the
// attempts already in it) and the journal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/attempt_record.h"
#include "station/recent_attempts.h"

namespace tzv::station {

// Opens a sink: the log file at `path`, or the journal (path empty). Null
// with `error` set when it cannot.
using SinkOpener =
    std::function<std::unique_ptr<AttemptSink>(const std::string& path, std::string& error)>;

struct ShiftRecords {
  std::unique_ptr<AttemptSink> logFile;  // null without a log
  std::unique_ptr<AttemptSink> journal;  // null without one
  std::vector<PastAttempt> past;         // of this host, from the log's end
  // What the operator is to know and that does not stop the shift, each a
  // sentence without line end: a log ending in a line cut short, attempts
  // that could not be read back.
  std::vector<std::string> notes;
};

// Opens the log at `log` (none when empty) with `openLog`, and the journal
// with `openJournal` when given. False with the reason ("cannot log to
// LOG: REASON") when the log cannot be opened. `shownLog` is the log's name
// as the operator's messages give it.
bool OpenShiftRecords(const std::string& log, const std::string& shownLog, const std::string& host,
                      const SinkOpener& openLog, const SinkOpener& openJournal,
                      ShiftRecords& records, std::string& error);

}  // namespace tzv::station
