#include "station/attempt_log_file.h"

#include "protocol/joined_text.h"
#include "station/attempt_line.h"

namespace tzv::station {

bool AttemptLogFile::Record(const AttemptRecord& record, std::string& error) {
  return AppendLine(AttemptLine(record), error);
}

std::uint64_t AttemptLogFile::BytesAfterLastLineEnd(std::string_view tail) {
  const std::size_t end = tail.rfind('\n');
  return end == std::string_view::npos ? tail.size() : tail.size() - end - 1;
}

std::string_view AttemptLogFile::AfterCut(std::string_view line, std::string& storage) {
  if (!cut_.exchange(false)) return line;
  storage = Joined({"\n", line});
  return storage;
}

}  // namespace tzv::station
