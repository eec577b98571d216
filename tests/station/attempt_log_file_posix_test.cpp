// What only POSIX has: FIFOs and device nodes, processes, file modes, the
// file size limit that cuts a write short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log_file_reading.h"
#include "station/attempt_line.h"
#include "station/attempt_log_file.h"

namespace tzv::station {
namespace {

using testing::ExpectWholeNumberedLines;
using testing::FileText;
using testing::LogFolder;
using testing::NumberedRecord;

TEST(AttemptLogFilePosix, CreatesTheFileReadableByAll) {
  LogFolder folder;
  const auto path = folder.path() / "station.jsonl";
  const mode_t before = ::umask(0);
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ::umask(before);
  ASSERT_TRUE(log) << error;
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(AttemptLogFilePosix, RefusesFifosAndDevicesAtOnce) {
  LogFolder folder;
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  // Nobody reads it: refused without waiting for a reader.
  EXPECT_FALSE(AttemptLogFile::Open(fifo.string(), error));
  EXPECT_EQ(error, "it is a FIFO, not a regular file");
  // Someone reads it: opened, and refused all the same.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  error.clear();
  EXPECT_FALSE(AttemptLogFile::Open(fifo.string(), error));
  EXPECT_EQ(error, "it is a FIFO, not a regular file");
  ::close(reader);
  for (const char* device : {"/dev/null", "/dev/full"}) {
    error.clear();
    EXPECT_FALSE(AttemptLogFile::Open(device, error)) << device;
    EXPECT_EQ(error, "it is a device, not a regular file") << device;
  }
}

TEST(AttemptLogFilePosix, FollowsALinkToARegularFile) {
  LogFolder folder;
  const auto target = folder.path() / "target.jsonl";
  const auto link = folder.path() / "link.jsonl";
  std::filesystem::create_symlink(target, link);
  std::string error;
  auto log = AttemptLogFile::Open(link.string(), error);
  ASSERT_TRUE(log) << error;
  ASSERT_TRUE(log->Record(NumberedRecord(1, 1), error)) << error;
  EXPECT_EQ(FileText(target), AttemptLine(NumberedRecord(1, 1)));
}

// Several stations, each its own process, appending thousands of lines.
TEST(AttemptLogFilePosix, ProcessesAppendingToOneFileNeverInterleaveLines) {
  LogFolder folder;
  const auto path = folder.path() / "shared.jsonl";
  constexpr int kProcesses = 6;
  constexpr int kLines = 500;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kProcesses; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      auto log = AttemptLogFile::Open(path.string(), error);
      if (!log) ::_exit(2);
      for (int number = 1; number <= kLines; ++number) {
        if (!log->Record(NumberedRecord(writer, number), error)) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ExpectWholeNumberedLines(FileText(path), kProcesses, kLines);
}

// The file size limit of this process for as long as it lives, with
// SIGXFSZ ignored: a write past it is cut short, as a full disk cuts it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, before_.rlim_max};
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, signal_);
  }
  bool set() const { return set_; }

 private:
  rlimit before_{};
  void (*signal_)(int) = SIG_DFL;
  bool set_ = false;
};

// A write the system cuts short is reported, not taken for a kept record,
// and the next record still starts a line of its own.
TEST(AttemptLogFilePosix, AShortWriteIsAFailureAndTheNextLineStandsAlone) {
  LogFolder folder;
  const auto path = folder.path() / "limited.jsonl";
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  const AttemptRecord first = NumberedRecord(1, 5);
  const std::string firstLine = AttemptLine(first);
  ASSERT_GT(firstLine.size(), 200u);
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(log->Record(first, error));
    EXPECT_EQ(error, "only 100 of its " + std::to_string(firstLine.size()) + " bytes were written");
  }
  const AttemptRecord second = NumberedRecord(1, 6);
  ASSERT_TRUE(log->Record(second, error)) << error;
  EXPECT_EQ(FileText(path), firstLine.substr(0, 100) + "\n" + AttemptLine(second));
}

}  // namespace
}  // namespace tzv::station
