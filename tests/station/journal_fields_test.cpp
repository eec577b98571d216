#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "attempt_records.h"
#include "station/linux/journal_sink.h"

namespace tzv::station {
namespace {

// The shared record, its duration with a third decimal that the journal's
// field keeps and its message rounds away.
AttemptRecord PassedRecord() {
  AttemptRecord record = testing::PassedRecord();
  record.seconds = 2.14;
  return record;
}

// The fields by name; a name given twice fails the test.
std::map<std::string, std::string> ByName(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> named;
  for (const std::string& field : fields) {
    const std::size_t equals = field.find('=');
    EXPECT_NE(equals, std::string::npos) << field;
    const std::string name = field.substr(0, equals);
    // The journal's rule for a field's name.
    EXPECT_TRUE(!name.empty() && name[0] != '_' && (name[0] < '0' || name[0] > '9')) << name;
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    })) << name;
    EXPECT_TRUE(named.emplace(name, field.substr(equals + 1)).second) << name << " twice";
  }
  return named;
}

TEST(JournalFields, APassedBoard) {
  const auto fields = ByName(JournalFields(PassedRecord()));
  const std::map<std::string, std::string> expected = {
      {"MESSAGE", "1-3.2 SIM0001 success in 2.1 s (app demo-app.bin 5b8a1f0c)"},
      {"MESSAGE_ID", "6672ad32ae9847caa55f128cc280aa52"},
      {"PRIORITY", "6"},
      {"SYSLOG_IDENTIFIER", "tzv-flash"},
      {"TZV_LOG_VERSION", "1"},
      {"TZV_PORT", "1-3.2"},
      {"TZV_SERIAL", "SIM0001"},
      {"TZV_STATUS", "success"},
      {"TZV_KIND", "app"},
      {"TZV_IMAGE", "demo-app.bin"},
      {"TZV_BYTES", "40960"},
      {"TZV_SHA256", "5b8a1f0c9d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f80"},
      {"TZV_SECONDS", "2.140"},
      {"TZV_ATTEMPT", "1"},
      {"TZV_LOADER_VERSION", "BL 1.04"},
      {"TZV_TIME", "2026-12-17T02:36:06.123Z"},
  };
  EXPECT_EQ(fields, expected);
}

TEST(JournalFields, ABoardsOwnValueAndLabelAreFieldsOfTheirOwn) {
  AttemptRecord record = PassedRecord();
  record.perBoard = true;
  record.patch = "00001004";
  record.patchOffset = 1000;
  record.label = "LBL-42";
  record.boardSha256 = std::string(64, 'b');
  auto fields = ByName(JournalFields(record));
  EXPECT_EQ(fields["TZV_PATCH"], "00001004");
  EXPECT_EQ(fields["TZV_PATCH_OFFSET"], "1000");
  EXPECT_EQ(fields["TZV_LABEL"], "LBL-42");
  EXPECT_EQ(fields["TZV_BOARD_SHA256"], std::string(64, 'b'));
  // A label without a value: no value's fields at all.
  record.patch.clear();
  record.boardSha256.clear();
  fields = ByName(JournalFields(record));
  EXPECT_EQ(fields.count("TZV_PATCH") + fields.count("TZV_PATCH_OFFSET") +
                fields.count("TZV_BOARD_SHA256"),
            0u);
  EXPECT_EQ(fields["TZV_LABEL"], "LBL-42");
}

TEST(JournalFields, AFailedBoardIsAWarningWithItsReason) {
  AttemptRecord record = testing::RemovedLoaderRecord();
  record.seconds = 0.96;
  record.attempt = 2;
  const auto fields = ByName(JournalFields(record));
  EXPECT_EQ(fields.at("PRIORITY"), "4");
  EXPECT_EQ(fields.at("MESSAGE"),
            "(unknown port) removed in 1.0 s, attempt 2: the device was removed (loader)");
  EXPECT_EQ(fields.at("TZV_REASON"), "the device was removed");
  EXPECT_EQ(fields.at("TZV_KIND"), "loader");
  EXPECT_EQ(fields.at("TZV_ATTEMPT"), "2");
  // What is not known is no field at all.
  for (const char* unknown :
       {"TZV_PORT", "TZV_SERIAL", "TZV_IMAGE", "TZV_SHA256", "TZV_LOADER_VERSION", "TZV_TIME"}) {
    EXPECT_EQ(fields.count(unknown), 0u) << unknown;
  }
}

TEST(JournalFields, EveryStatusButSuccessIsAWarning) {
  for (const char* status :
       {"rejected", "removed", "not-responding", "write-failed", "interrupted", "changed", ""}) {
    AttemptRecord record = PassedRecord();
    record.status = status;
    EXPECT_EQ(ByName(JournalFields(record)).at("PRIORITY"), "4") << status;
  }
}

// The device's text goes in as it is, as a value: never read as a format,
// never cut at a line end.
TEST(JournalFields, DeviceTextIsKeptAsItIs) {
  AttemptRecord record = PassedRecord();
  record.serial = "%s%n\nMESSAGE=forged";
  record.loaderVersion = std::string("v\0\xff", 3);
  const auto fields = ByName(JournalFields(record));
  EXPECT_EQ(fields.at("TZV_SERIAL"), "%s%n\nMESSAGE=forged");
  EXPECT_EQ(fields.at("TZV_LOADER_VERSION"), std::string("v\0\xff", 3));
  EXPECT_EQ(fields.at("MESSAGE"),
            "1-3.2 %s%n\nMESSAGE=forged success in 2.1 s (app demo-app.bin 5b8a1f0c)");
}

}  // namespace
}  // namespace tzv::station
