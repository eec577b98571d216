// Sends one attempt through the journal sink, with the device text given,
// for journal_test.sh to find in a real journal. Exit 0 when the sink took
// it; 1 with the sink's reason on stderr when it did not.
#include <cstdio>
#include <string>

#include "station/linux/journal_sink.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal_probe PORT SERIAL STATUS\n");
    return 2;
  }
  tzv::station::AttemptRecord record;
  record.utcTime = "2026-12-17T02:36:06.123Z";
  record.host = "probe";
  record.port = argv[1];
  record.serial = argv[2];
  record.status = argv[3];
  record.reason = record.status == "success" ? "" : "the device was removed\nmid-write";
  record.loaderVersion = "BL 1.04";
  record.imageName = "demo-app.bin";
  record.imageBytes = 40960;
  record.imageSha256 = "5b8a1f0c9d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f80";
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
