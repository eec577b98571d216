#include "station/attempt_log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "log_file_reading.h"
#include "station/attempt_line.h"

namespace tzv::station {
namespace {

using testing::ExpectWholeNumberedLines;
using testing::FileText;
using testing::LogFolder;
using testing::NumberedRecord;

TEST(AttemptLogFile, AppendsToWhatTheFileHolds) {
  LogFolder folder;
  const auto path = folder.path() / "station.jsonl";
  { std::ofstream(path, std::ios::binary) << "an earlier shift\n"; }
  std::string expected = "an earlier shift\n";
  // Opened twice, as a station started again opens it: never truncated.
  for (int run = 1; run <= 2; ++run) {
    std::string error;
    auto log = AttemptLogFile::Open(path.string(), error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->path(), path.string());
    for (int number = 1; number <= 2; ++number) {
      const AttemptRecord record = NumberedRecord(run, number);
      ASSERT_TRUE(log->Record(record, error)) << error;
      expected += AttemptLine(record);
    }
  }
  EXPECT_EQ(FileText(path), expected);
}

TEST(AttemptLogFile, CreatesAMissingFile) {
  LogFolder folder;
  const auto path = folder.path() / "new.jsonl";
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(AttemptLogFile, RefusesWhatCannotBeTheLog) {
  LogFolder folder;
  struct Case {
    std::filesystem::path path;
    std::string reason;  // empty: the system's own words, whatever they are
  };
  const Case cases[] = {
      {folder.path(), "it is a folder, not a regular file"},
      {folder.path() / "missing-folder" / "station.jsonl", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AttemptLogFile::Open(c.path.string(), error)) << c.path;
    if (c.reason.empty()) {
      EXPECT_FALSE(error.empty()) << c.path;
    } else {
      EXPECT_EQ(error, c.reason) << c.path;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing-folder"));
}

// A log whose last line was cut (a power cut mid-write, a full disk) is told
// at open, and the next record starts a line of its own instead of being
// glued to the part.
TEST(AttemptLogFile, ALineCutBeforeTheStartStandsAloneAndIsCounted) {
  LogFolder folder;
  const std::string longTail(kTailScanBytes + 10, 'x');
  struct Case {
    std::string before;
    std::uint64_t torn;
  };
  const Case cases[] = {
      {"", 0},
      {"a whole line\n", 0},
      {R"({"format":"tzv-st)", 17},
      {"a whole line\n{\"form", 6},
      {"\n\n", 0},
      // Counted over the last kTailScanBytes only.
      {longTail, kTailScanBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.substr(0, 40));
    const auto path = folder.path() / "torn.jsonl";
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before; }
    std::string error;
    auto log = AttemptLogFile::Open(path.string(), error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->tornTailBytes(), c.torn);
    const AttemptRecord first = NumberedRecord(1, 1);
    const AttemptRecord second = NumberedRecord(1, 2);
    ASSERT_TRUE(log->Record(first, error)) << error;
    ASSERT_TRUE(log->Record(second, error)) << error;
    const std::string separator = c.torn > 0 ? "\n" : "";
    EXPECT_EQ(FileText(path), c.before + separator + AttemptLine(first) + AttemptLine(second));
  }
}

// Stations on one machine each open the file themselves; the threads of one
// station share its log. Neither ever interleaves lines.
TEST(AttemptLogFile, WritersOfOneFileNeverInterleaveLines) {
  LogFolder folder;
  const auto path = folder.path() / "shared.jsonl";
  constexpr int kOwnOpens = 6;
  constexpr int kSharing = 2;
  constexpr int kLines = 400;
  std::string error;
  const auto shared = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(shared) << error;
  std::vector<std::unique_ptr<AttemptLogFile>> own;
  for (int writer = 0; writer < kOwnOpens; ++writer) {
    own.push_back(AttemptLogFile::Open(path.string(), error));
    ASSERT_TRUE(own.back()) << error;
  }
  std::vector<std::string> failures(kOwnOpens + kSharing);
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kOwnOpens + kSharing; ++writer) {
    AttemptLogFile* log = writer < kOwnOpens ? own[writer].get() : shared.get();
    threads.emplace_back([log, writer, &failures] {
      for (int number = 1; number <= kLines; ++number) {
        if (!log->Record(NumberedRecord(writer, number), failures[writer])) return;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  ExpectWholeNumberedLines(FileText(path), kOwnOpens + kSharing, kLines);
}

}  // namespace
}  // namespace tzv::station
