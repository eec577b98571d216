// Appends one attempt to a station's log file through AttemptLogFile, for
// the tests of what scripts read from it (log_count_test.sh).
// Usage: attempt_log_probe FILE TIME PORT SERIAL STATUS ATTEMPT [REASON]
// (an empty SERIAL: a board without one). Exit 0 when kept.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "attempt_records.h"
#include "station/attempt_log_file.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: attempt_log_probe FILE TIME PORT SERIAL STATUS ATTEMPT [REASON]\n");
    return 2;
  }
  // The record of docs/station-log.md's example line: the image's digest is
  // that of samples/demo-app.bin.
  tzv::station::AttemptRecord record = tzv::testing::PassedRecord();
  record.utcTime = argv[2];
  record.port = argv[3];
  record.serial = argv[4];
  record.status = argv[5];
  record.attempt = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
  if (argc == 8) record.reason = argv[7];
  record.imageSha256 = "5b8a863a8e934f5eab73a1e0d3e84c247287b2133c40b2805850cc9780fc872c";
  std::string error;
  auto log = tzv::station::AttemptLogFile::Open(argv[1], error);
  if (!log || !log->Record(record, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
