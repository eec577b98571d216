// Records of attempts as the station makes them, for the tests of what it
// keeps of them: its log line, its journal entry.
#pragma once

#include "station/attempt_record.h"

namespace tzv::testing {

// A first attempt that wrote the application into a board, every field set.
inline station::AttemptRecord PassedRecord() {
  station::AttemptRecord record;
  record.utcTime = "2026-12-17T02:36:06.123Z";
  record.host = "line1";
  record.port = "1-3.2";
  record.serial = "SIM0001";
  record.loaderVersion = "BL 1.04";
  record.kind = TargetApp;
  record.imageName = "demo-app.bin";
  record.imageBytes = 40960;
  record.imageSha256 = "5b8a1f0c9d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f80";
  record.status = "success";
  record.seconds = 2.1;
  record.attempt = 1;
  return record;
}

// An attempt of which little is known: a board removed while a boot loader
// was being written, before its port, serial, version or image were known.
inline station::AttemptRecord RemovedLoaderRecord() {
  station::AttemptRecord record;
  record.kind = TargetLoader;
  record.status = "removed";
  record.reason = "the device was removed";
  return record;
}

}  // namespace tzv::testing
