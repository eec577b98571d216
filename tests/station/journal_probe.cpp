// Sends one attempt through the journal sink, with the device text given,
// for journal_test.sh to find in a real journal. Exit 0 when the sink took
// it; 1 with the sink's reason on stderr when it did not.
#include <cstdio>
#include <string>

#include "attempt_records.h"
#include "station/linux/journal_sink.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_probe PORT SERIAL STATUS\n");
    return 2;
  }
  tzv::station::AttemptRecord record = tzv::testing::PassedRecord();
  record.host = "probe";
  record.port = argv[1];
  record.serial = argv[2];
  record.status = argv[3];
  record.reason = record.status == "success" ? "" : "the device was removed\nmid-write";
  record.seconds = 2.14;
  record.attempt = 2;
  tzv::station::JournalSink sink;
  std::string error;
  if (!sink.Record(record, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
