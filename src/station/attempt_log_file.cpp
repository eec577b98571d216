#include "station/attempt_log_file.h"

#include "station/attempt_line.h"

namespace tzv::station {

bool AttemptLogFile::Record(const AttemptRecord& record, std::string& error) {
  return AppendLine(AttemptLine(record), error);
}

}  // namespace tzv::station
