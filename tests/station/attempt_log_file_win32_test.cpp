// What only Windows has: a log that cannot be deleted or renamed while a
// station holds it open, so its records never go to a file without a name.
#include <gtest/gtest.h>
#include <windows.h>

#include "log_file_reading.h"
#include "station/attempt_line.h"
#include "station/attempt_log_file.h"

namespace tzv::station {
namespace {

using testing::FileText;
using testing::LogFolder;
using testing::NumberedRecord;

TEST(AttemptLogFileWin32, AnOpenLogCannotBeDeletedNorRenamed) {
  LogFolder folder;
  const auto path = folder.path() / "station.jsonl";
  const auto renamed = folder.path() / "renamed.jsonl";
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  ASSERT_TRUE(log->Record(NumberedRecord(1, 1), error)) << error;
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(path.c_str(), renamed.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(log->Record(NumberedRecord(1, 2), error)) << error;
  EXPECT_EQ(FileText(path), AttemptLine(NumberedRecord(1, 1)) + AttemptLine(NumberedRecord(1, 2)));
  EXPECT_FALSE(std::filesystem::exists(renamed));
  // Closed, it is anybody's again.
  log.reset();
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

}  // namespace
}  // namespace tzv::station
