// What only POSIX has: FIFOs and device nodes, processes, file modes, the
// file size limit that cuts a write short, a file deleted while it is open,
// a full disk in a mount namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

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

// A log the station may append to but not read is kept all the same; only
// its tail goes unseen.
TEST(AttemptLogFilePosix, ALogThatCanOnlyBeAppendedToIsKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  LogFolder folder;
  const auto path = folder.path() / "write-only.jsonl";
  { std::ofstream(path, std::ios::binary) << "an earlier shift\n"; }
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  EXPECT_EQ(log->tornTailBytes(), 0u);
  ASSERT_TRUE(log->Record(NumberedRecord(1, 1), error)) << error;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(FileText(path), "an earlier shift\n" + AttemptLine(NumberedRecord(1, 1)));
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
    EXPECT_EQ(error, "only 100 of its " + std::to_string(firstLine.size()) +
                         " bytes were written: File too large (the file size limit, ulimit -f, "
                         "is 100 bytes)");
  }
  const AttemptRecord second = NumberedRecord(1, 6);
  ASSERT_TRUE(log->Record(second, error)) << error;
  EXPECT_EQ(FileText(path), firstLine.substr(0, 100) + "\n" + AttemptLine(second));
}

// A file already at the limit takes no byte: the write fails at once, with
// the limit named.
TEST(AttemptLogFilePosix, AFileAtTheSizeLimitIsAFailureNamingIt) {
  LogFolder folder;
  const auto path = folder.path() / "full.jsonl";
  { std::ofstream(path, std::ios::binary) << std::string(99, 'x') << '\n'; }
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(log->Record(NumberedRecord(1, 1), error));
  }
  EXPECT_EQ(error,
            "it could not be written: File too large (the file size limit, ulimit -f, is 100 "
            "bytes)");
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

// Deleted while open, the file takes its records with it: each record after
// that is a failure. Renamed, or left with another name, it keeps them.
TEST(AttemptLogFilePosix, ALogDeletedWhileOpenIsAFailureOneRenamedIsNot) {
  LogFolder folder;
  const auto path = folder.path() / "station.jsonl";
  const auto renamed = folder.path() / "renamed.jsonl";
  const auto linked = folder.path() / "linked.jsonl";
  std::string error;
  auto log = AttemptLogFile::Open(path.string(), error);
  ASSERT_TRUE(log) << error;
  std::string expected;
  for (int number = 1; number <= 3; ++number) {
    // 1 as it was opened, 2 renamed, 3 with only its other name left.
    if (number == 2) std::filesystem::rename(path, renamed);
    if (number == 3) {
      std::filesystem::create_hard_link(renamed, linked);
      std::filesystem::remove(renamed);
    }
    ASSERT_TRUE(log->Record(NumberedRecord(1, number), error)) << number << ": " << error;
    expected += AttemptLine(NumberedRecord(1, number));
  }
  EXPECT_EQ(FileText(linked), expected);
  std::filesystem::remove(linked);
  for (int number = 4; number <= 5; ++number) {
    error.clear();
    EXPECT_FALSE(log->Record(NumberedRecord(1, number), error)) << number;
    EXPECT_EQ(error, "it was deleted: the records written to it are gone") << number;
  }
}

// A disk that fills up part way through a line: the system's reason is named
// without writing again. A small tmpfs, in a mount namespace of its own.
TEST(AttemptLogFilePosix, AShortWriteOnAFullDiskNamesIt) {
  LogFolder folder;
  const auto mountPoint = folder.path() / "disk";
  std::filesystem::create_directory(mountPoint);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const auto tell = [&](int status, const std::string& text) {
      if (::write(report[1], text.data(), text.size()) < 0) ::_exit(4);
      ::_exit(status);
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tzv-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
      tell(77, "no mount namespace: " + std::generic_category().message(errno));
    }
    // All but one page of the disk taken: the log gets that one page.
    { std::ofstream(mountPoint / "filler", std::ios::binary) << std::string(60 * 1024, 'f'); }
    const auto path = mountPoint / "station.jsonl";
    std::string error;
    auto log = AttemptLogFile::Open(path.string(), error);
    if (!log) tell(2, error);
    AttemptRecord big = NumberedRecord(1, 1);
    big.reason.assign(8000, 'r');
    if (log->Record(big, error)) tell(3, "kept");
    tell(0, error + "|" + std::to_string(std::filesystem::file_size(path)));
  }
  ::close(report[1]);
  std::string told;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) told.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << told;
  ASSERT_EQ(WEXITSTATUS(status), 0) << told;
  AttemptRecord big = NumberedRecord(1, 1);
  big.reason.assign(8000, 'r');
  const std::size_t lineBytes = AttemptLine(big).size();
  const std::string written = told.substr(told.rfind('|') + 1);
  EXPECT_EQ(told, "only " + written + " of its " + std::to_string(lineBytes) +
                      " bytes were written: No space left on device|" + written);
  EXPECT_GT(std::stoul(written), 0u);
  EXPECT_LT(std::stoul(written), lineBytes);
}

}  // namespace
}  // namespace tzv::station
