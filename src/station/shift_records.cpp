#include "station/shift_records.h"

#include "station/attempt_log_file.h"

namespace tzv::station {

bool OpenShiftRecords(const std::string& log, const std::string& shownLog, const std::string& host,
                      const SinkOpener& openLog, const SinkOpener& openJournal,
                      ShiftRecords& records, std::string& error) {
  if (!log.empty()) {
    std::string why = "keeping a log is not supported here";
    records.logFile = openLog ? openLog(log, why) : nullptr;
    if (!records.logFile) {
      error = "cannot log to " + shownLog + ": " + why;
      return false;
    }
  }
  if (const auto* file = dynamic_cast<const AttemptLogFile*>(records.logFile.get())) {
    if (file->tornTailBytes() > 0)
      records.notes.push_back(shownLog + " ends in a line cut short (" +
                              std::to_string(file->tornTailBytes()) +
                              " bytes, from an earlier write that did not finish): the next "
                              "record starts a line of its own");
    // A station started again goes on counting each board's attempts.
    std::string why;
    records.past = RecentAttempts(log, host, why);
    if (!why.empty())
      records.notes.push_back("the attempts already in " + shownLog + " cannot be read (" + why +
                              "): boards are counted from attempt 1");
  }
  if (openJournal) {
    std::string why;
    records.journal = openJournal({}, why);
  }
  return true;
}

}  // namespace tzv::station
