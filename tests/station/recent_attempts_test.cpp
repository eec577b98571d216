// What a station started again reads back of its log's last attempts: only
// its own host's whole lines of the log's format, whatever else the file
// holds, from the file's end however large it is.
#include "station/recent_attempts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "log_file_reading.h"
#include "sparse_file.h"
#include "station/attempt_line.h"
#include "station/attempt_log_file.h"

namespace tzv::station {
namespace {

using testing::FileText;
using testing::LogFolder;

AttemptRecord RecordOf(const std::string& serial, const std::string& port, std::uint32_t attempt,
                       const std::string& host = "line1") {
  AttemptRecord record;
  record.utcTime = "2026-12-17T02:36:06.123Z";
  record.host = host;
  record.port = port;
  record.serial = serial;
  record.status = "removed";
  record.reason = "the device was removed";
  record.attempt = attempt;
  return record;
}

std::string LineOf(const std::string& serial, const std::string& port, std::uint32_t attempt,
                   const std::string& host = "line1") {
  return AttemptLine(RecordOf(serial, port, attempt, host));
}

// A line of the log with one field's value replaced by `value` (JSON text).
std::string WithField(const std::string& name, const std::string& value) {
  std::string line = LineOf("X", "1-9", 4);
  std::string key = "\"";
  key += name;
  key += "\":";
  const std::size_t at = line.find(key) + key.size();
  const std::size_t end = line.find_first_of(",}", line[at] == '"' ? line.find('"', at + 1) : at);
  return line.replace(at, end - at, value);
}

struct LogBytesCase {
  std::string what;
  std::string bytes;
  bool startsMidLine;
  std::vector<PastAttempt> expected;
};

void PrintTo(const LogBytesCase& c, std::ostream* os) {
  *os << c.what;
}

std::vector<LogBytesCase> LogBytesCases() {
  const PastAttempt a{"A", "1-1", 1};
  const PastAttempt b{"", "1-2", 3};
  const std::string lineA = LineOf("A", "1-1", 1);
  const std::string lineB = LineOf("", "1-2", 3);
  return {
      {"nothing", "", false, {}},
      {"two lines, in order", lineA + lineB, false, {a, b}},
      {"the last line cut short", lineA + lineB.substr(0, lineB.size() - 1), false, {a}},
      {"a line cut short, then a whole one", lineB.substr(0, 30) + "\n" + lineA, false, {a}},
      {"started inside a line", lineB.substr(20) + lineA, true, {a}},
      {"started at a line's end", "\n" + lineA, true, {a}},
      {"started inside the only line", lineA, true, {}},
      {"another host's line", LineOf("A", "1-1", 5, "line2") + lineB, false, {b}},
      {"a line with no host", WithField("host", "null"), false, {}},
      {"another program's text and empty lines", "hello\n\n{}\n[1,2]\n\"x\"\n" + lineA, false, {a}},
      {"bytes of any value", std::string("\0\xff\xfe\n", 4) + lineA, false, {a}},
      {"CR LF line ends", lineA.substr(0, lineA.size() - 1) + "\r\n", false, {a}},
      {"another format", WithField("format", R"("other-log")") + lineA, false, {a}},
      {"another version",
       WithField("version", "2") + WithField("version", "\"1\"") + lineA,
       false,
       {a}},
      {"attempts that are none",
       WithField("attempt", "0") + WithField("attempt", "-1") + WithField("attempt", "1.5") +
           WithField("attempt", "4294967296") + WithField("attempt", "\"2\"") +
           WithField("attempt", "null"),
       false,
       {}},
      {"the largest attempt",
       WithField("attempt", "4294967295"),
       false,
       {{"X", "1-9", 4294967295u}}},
      {"neither a serial nor a port", LineOf("", "", 2), false, {}},
      {"a serial that is no text", WithField("serial", "7"), false, {}},
      {"a port that is no text", WithField("port", "[\"1-9\"]"), false, {}},
      {"fields the version does not know",
       lineA.substr(0, lineA.size() - 2) + R"(,"new":{"a":[1]}})"
                                           "\n",
       false,
       {a}},
      {"a line too long for the log",
       AttemptLine([] {
         AttemptRecord record = RecordOf("L", "1-1", 2);
         record.reason.assign(kMostLogLineBytes, 'r');
         return record;
       }()) +
           lineA,
       false,
       {a}},
  };
}

// A row's words as a test's name: letters and digits, one '_' between words.
std::string NameOf(const std::string& what) {
  std::string name;
  for (const char c : what) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

class ReadsOnlyWholeLinesOfTheLogFromThisHost : public ::testing::TestWithParam<LogBytesCase> {};

TEST_P(ReadsOnlyWholeLinesOfTheLogFromThisHost, Bytes) {
  const LogBytesCase& c = GetParam();
  EXPECT_EQ(PastAttemptsIn(c.bytes, "line1", c.startsMidLine), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(PastAttemptsIn, ReadsOnlyWholeLinesOfTheLogFromThisHost,
                         ::testing::ValuesIn(LogBytesCases()),
                         [](const ::testing::TestParamInfo<LogBytesCase>& row) {
                           return NameOf(row.param.what);
                         });

// A station whose host has no name reads the lines that have none.
TEST(PastAttemptsIn, AHostWithNoNameReadsTheLinesThatHaveNone) {
  const PastAttempt a{"A", "1-1", 1};
  const std::string lineA = LineOf("A", "1-1", 1);
  EXPECT_EQ(PastAttemptsIn(LineOf("A", "1-1", 1, "") + lineA, "", false), std::vector{a});
}

TEST(RecentAttempts, AMissingLogHoldsNoneAndAFolderIsNoLog) {
  LogFolder folder;
  std::string error;
  EXPECT_TRUE(RecentAttempts((folder.path() / "missing.jsonl").string(), "line1", error).empty());
  EXPECT_EQ(error, "");
  EXPECT_TRUE(RecentAttempts(folder.path().string(), "line1", error).empty());
  EXPECT_NE(error, "");
}

// Only the end of a long log is read: the line the window starts inside is
// skipped, the one it starts at is read.
TEST(RecentAttempts, ReadsTheWholeLinesOfTheLogsLastBytes) {
  LogFolder folder;
  const auto path = folder.path() / "long.jsonl";
  const std::string before = LineOf("BEFORE", "1-1", 1);
  const std::string first = LineOf("FIRST", "1-1", 1);
  const std::string last = LineOf("LAST", "1-1", 9);
  std::string lines;
  std::vector<PastAttempt> read;
  while (lines.size() < kRecentLogBytes - 4096) {
    read.push_back({testing::Numbered("S", read.size()), "1-2", 2});
    lines += LineOf(read.back().serial, read.back().port, read.back().attempt);
  }
  read.push_back({"LAST", "1-1", 9});
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, first.size()}) {
    SCOPED_TRACE(cut);
    // The window starts `cut` bytes into `first`; another program's line
    // makes up the length.
    const std::size_t size = before.size() + cut + kRecentLogBytes;
    const std::size_t filler = size - before.size() - first.size() - lines.size() - last.size();
    const std::string text = before + first + lines + std::string(filler - 1, 'z') + "\n" + last;
    ASSERT_EQ(text.size(), size);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
    std::vector<PastAttempt> expected = read;
    if (cut == 0) expected.insert(expected.begin(), {"FIRST", "1-1", 1});
    std::string error;
    EXPECT_EQ(RecentAttempts(path.string(), "line1", error), expected);
    EXPECT_EQ(error, "");
  }
}

// A log of 10 GiB, mostly a hole of zero bytes (no line end in it), then
// attempts: opened and read back in the time and memory of a small one.
TEST(RecentAttempts, AHugeLogIsReadFromItsEndOnly) {
  LogFolder folder;
  const auto path = folder.path() / "huge.jsonl";
  constexpr std::uint64_t kHuge = std::uint64_t{10} << 30;
  tzv::testing::MakeSparseFile(path, kHuge);
  std::string error;
  {
    auto log = AttemptLogFile::Open(path.string(), error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->tornTailBytes(), kTailScanBytes);
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
      ASSERT_TRUE(log->Record(RecordOf("H", "1-1", attempt), error)) << error;
    }
  }
  const std::vector<PastAttempt> past = RecentAttempts(path.string(), "line1", error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(past, (std::vector<PastAttempt>{{"H", "1-1", 1}, {"H", "1-1", 2}, {"H", "1-1", 3}}));
  EXPECT_GT(std::filesystem::file_size(path), kHuge);
}

}  // namespace
}  // namespace tzv::station
