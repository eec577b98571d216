#include "station/attempt_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "attempt_records.h"
#include "station/station_host.h"

namespace tzv::station {
namespace {

using testing::PassedRecord;

TEST(AttemptLine, IsOneObjectOnOneLineWithItsFormatFirst) {
  const std::string line = AttemptLine(PassedRecord());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line,
            "{\"format\":\"tzv-station-log\",\"version\":1,\"time\":\"2026-12-17T02:36:06.123Z\","
            "\"host\":\"line1\",\"port\":\"1-3.2\",\"serial\":\"SIM0001\",\"loader_version\":"
            "\"BL 1.04\",\"kind\":\"app\",\"image\":\"demo-app.bin\",\"bytes\":40960,\"sha256\":"
            "\"5b8a1f0c9d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f80\",\"status\":"
            "\"success\",\"reason\":null,\"seconds\":2.100,\"attempt\":1}\n");
}

// A board's own value and label come after every field of before, so that
// readers of version 1 and lines without them stay as they were.
TEST(AttemptLine, ABoardsOwnValueAndLabelFollowAtTheEnd) {
  AttemptRecord record = PassedRecord();
  const std::string before = AttemptLine(record);
  record.perBoard = true;
  record.patch = "00001004";
  record.patchOffset = 1000;
  record.label = "LBL \"42\"";
  record.boardSha256 = std::string(64, 'a');
  const std::string line = AttemptLine(record);
  EXPECT_EQ(line, before.substr(0, before.size() - 2) +
                      ",\"patch\":\"00001004\",\"patch_offset\":1000,\"label\":\"LBL \\\"42\\\"\","
                      "\"board_sha256\":\"" +
                      std::string(64, 'a') + "\"}\n");
  // Labels only: no value, so no offset.
  record.patch.clear();
  record.boardSha256.clear();
  const auto parsed = nlohmann::json::parse(AttemptLine(record));
  EXPECT_TRUE(parsed["patch"].is_null());
  EXPECT_TRUE(parsed["patch_offset"].is_null());
  EXPECT_TRUE(parsed["board_sha256"].is_null());
  EXPECT_EQ(parsed["label"], "LBL \"42\"");
}

TEST(AttemptLine, UnknownValuesAreNull) {
  AttemptRecord record = testing::RemovedLoaderRecord();
  record.seconds = -1;  // a clock that went back is no negative duration
  record.attempt = 3;
  const auto line = nlohmann::json::parse(AttemptLine(record));
  for (const char* unknown :
       {"time", "host", "port", "serial", "loader_version", "image", "sha256"}) {
    ASSERT_TRUE(line.contains(unknown)) << unknown;
    EXPECT_TRUE(line[unknown].is_null()) << unknown;
  }
  EXPECT_EQ(line["kind"], "loader");
  EXPECT_EQ(line["status"], "removed");
  EXPECT_EQ(line["reason"], "the device was removed");
  EXPECT_EQ(line["bytes"], 0);
  EXPECT_EQ(line["seconds"], 0.0);
  EXPECT_EQ(line["attempt"], 3);
}

// Whatever bytes a device or a file name holds, the line stays one line of
// valid JSON and gives back the text (or U+FFFD for bytes that are no UTF-8).
TEST(AttemptLine, AnyBytesKeepTheLineValid) {
  struct Case {
    std::string given;
    std::string readBack;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" and backslash \\", "quote \" and backslash \\"},
      {"line\nbreak\r\nand\ttab", "line\nbreak\r\nand\ttab"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"bell\x07 esc\x1b del\x7f", "bell\x07 esc\x1b del\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"cut \xe2\x9c", "cut \xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    AttemptRecord record = PassedRecord();
    record.serial = c.given;
    record.loaderVersion = c.given;
    record.reason = c.given;
    record.imageName = c.given;
    record.port = c.given;
    const std::string line = AttemptLine(record);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    for (const char byte : line.substr(0, line.size() - 1)) {
      const auto code = static_cast<unsigned char>(byte);
      EXPECT_TRUE(code >= 0x20 && code != 0x7f)
          << "raw control byte " << int(code) << " in " << line;
    }
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(line)) << line;
    for (const char* field : {"serial", "loader_version", "reason", "image", "port"}) {
      EXPECT_EQ(parsed[field].get<std::string>(), c.readBack) << field << " in " << line;
    }
  }
}

TEST(UtcTimeText, SpellsTheMomentInUtcToTheMillisecond) {
  using namespace std::chrono;
  struct Case {
    sys_time<milliseconds> when;
    const char* text;
  };
  const Case cases[] = {
      {sys_time<milliseconds>{}, "1970-01-01T00:00:00.000Z"},
      {sys_days{2026y / December / 17} + 2h + 36min + 6s + 123ms, "2026-12-17T02:36:06.123Z"},
      {sys_days{2028y / February / 29} + 23h + 59min + 59s + 999ms, "2028-02-29T23:59:59.999Z"},
      {sys_days{2000y / January / 1} + 7ms, "2000-01-01T00:00:00.007Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(UtcTimeText(c.when), c.text);
  // A moment between two milliseconds is the earlier one.
  EXPECT_EQ(UtcTimeText(sys_days{2026y / July / 1} + 999999us), "2026-07-01T00:00:00.999Z");
}

TEST(UtcTimeText, NowIsInTheRecordsForm) {
  // Each 9 a digit (no std::regex: GCC 12 warns falsely inside it at -O1).
  const std::string form = "9999-99-99T99:99:99.999Z";
  const std::string now = UtcTimeNow();
  ASSERT_EQ(now.size(), form.size()) << now;
  for (std::size_t at = 0; at < form.size(); ++at) {
    if (form[at] == '9') {
      EXPECT_TRUE(now[at] >= '0' && now[at] <= '9') << now;
    } else {
      EXPECT_EQ(now[at], form[at]) << now;
    }
  }
  EXPECT_EQ(now.substr(0, 2), "20") << now;
}

TEST(HostName, IsAName) {
  const std::string host = HostName();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tzv::station
