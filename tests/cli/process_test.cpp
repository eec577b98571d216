// tzv-flash as a real process: signals, a standard output that goes away or
// fails, and standard descriptors closed at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/posix.h"
#include "json_lines.h"
#include "update_rig.h"

extern char** environ;

namespace {

using tzv::testing::AnyWith;
using tzv::testing::Events;
using tzv::testing::Json;
using tzv::testing::ReadFile;
using tzv::testing::TempDir;
using tzv::testing::WholeJsonLines;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Child {
  pid_t pid = -1;
};

// Starts tzv-flash with `args`; `actions` arranges its descriptors, and
// `environment` (NAME=value), when given, replaces the test's own.
Child Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions,
            std::vector<std::string> environment = {}) {
  std::vector<std::string> all = {TZV_FLASH_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, TZV_FLASH_PATH, actions, nullptr, argv.data(),
                        environment.empty() ? environ : envp.data()),
            0);
  return child;
}

// The exit status, or 128 + the signal that ended it.
int Reap(const Child& child) {
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

struct Files {
  posix_spawn_file_actions_t actions;
  Files() { posix_spawn_file_actions_init(&actions); }
  ~Files() { posix_spawn_file_actions_destroy(&actions); }
  void To(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), flags, 0600);
  }
};

bool WaitFor(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A dropped ssh session, a kill, Ctrl+C: each ends the update with its abort
// line and an exit status, never by the signal itself.
TEST(TzvFlashProcess, SignalsAbortTheUpdateCleanly) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = (dir.path() / "out.txt").string();
    const std::string err = (dir.path() / "err.txt").string();
    Files files;
    files.To(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    const Child child =
        Spawn({"--simulate", "--app", image, "--sim-silent-after", "1", "--timeout", "600"},
              &files.actions);
    ASSERT_TRUE(WaitFor(out, "Updating, don't remove power.\n"));
    kill(child.pid, signal);
    EXPECT_EQ(Reap(child), 1);
    EXPECT_TRUE(ReadText(out).ends_with("Error: Updating abort!!!\n")) << ReadText(out);
    EXPECT_NE(ReadText(err).find("interrupted"), std::string::npos);
  }
}

// `| head -1`: the reader goes after the first line. The update goes on to
// the end, and the lost output is reported on standard error.
TEST(TzvFlashProcess, ClosedPipeNeverStopsTheUpdate) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 256 * 1024);
  const std::string saved = (dir.path() / "saved.bin").string();
  const std::string err = (dir.path() / "err.txt").string();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Files files;
  posix_spawn_file_actions_adddup2(&files.actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&files.actions, pipeEnds[0]);
  files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
  const Child child =
      Spawn({"--simulate", "--app", image, "--sim-save", saved, "--json"}, &files.actions);
  close(pipeEnds[1]);
  char first = 0;
  ASSERT_EQ(read(pipeEnds[0], &first, 1), 1);  // the first line has begun
  close(pipeEnds[0]);
  EXPECT_EQ(Reap(child), 0);
  EXPECT_EQ(ReadFile(saved), ReadFile(image));
  EXPECT_NE(ReadText(err).find("cannot write to standard output"), std::string::npos)
      << ReadText(err);
}

// A standard output that fails (a full disk) is no success for the commands
// whose whole job is to print.
TEST(TzvFlashProcess, FailingOutputFailsListInfoHelpAndVersion) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 600);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--simulate", "--list"}, 1},
      {{"--help"}, 1},
      {{"--version"}, 1},
      {{"--simulate", "--list", "--json"}, 1},
      // The version a script asked for never reached it.
      {{"--simulate", "--info"}, 1},
      {{"--simulate", "--info", "--json"}, 1},
      // An update still ends as the device says.
      {{"--simulate", "--app", image}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string err = (dir.path() / "err.txt").string();
    Files files;
    files.To(1, "/dev/full", O_WRONLY);
    files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(Reap(Spawn(c.args, &files.actions)), c.status);
    EXPECT_NE(ReadText(err).find("cannot write to standard output"), std::string::npos)
        << ReadText(err);
  }
}

// Started with 0, 1 or 2 closed, nothing the program opens may take their
// place: here the file of --sim-save would otherwise receive the log.
TEST(TzvFlashProcess, ClosedStandardDescriptorsStayOutOfTheWay) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 700);
  std::vector<std::uint8_t> padded = ReadFile(image);
  padded.resize(768, 0xFF);
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const std::string saved = (dir.path() / "saved.bin").string();
    Files files;
    posix_spawn_file_actions_addclose(&files.actions, closed);
    if (closed != 1) files.To(1, "/dev/null", O_WRONLY);
    if (closed != 2) files.To(2, "/dev/null", O_WRONLY);
    EXPECT_EQ(Reap(Spawn({"--simulate", "--loader", image, "--sim-save", saved}, &files.actions)),
              0);
    EXPECT_EQ(ReadFile(saved), padded);
  }
}

// The same at the source: whatever the process opens next (on a real board,
// its hidraw node) lands above 2, and the closed output stays unwritable.
TEST(TzvFlashProcess, PrepareProcessFillsClosedStandardDescriptors) {
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only async-signal-safe calls in the child of a threaded process.
      close(closed);
      tzv::cli::PrepareProcess();
      const int next = open("/dev/null", O_RDWR);
      const bool written = write(closed, "x", 1) == 1;
      _exit(next > 2 && !written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Waits up to `limit` for the child to end: its status, or nothing when it
// had to be killed.
std::optional<int> ReapWithin(const Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(child.pid, &status, WNOHANG);
    if (ended == child.pid) {
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return WEXITSTATUS(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  return std::nullopt;
}

// True once the child has `path` open with at least `threads` threads
// running (the update's worker and reader among them).
bool HasOpen(const Child& child, const std::string& path, std::size_t threads = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string process = "/proc/" + std::to_string(child.pid);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    bool open = false;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
      std::error_code ignored;
      open = open || std::filesystem::read_symlink(entry.path(), ignored) == path;
    }
    std::size_t running = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator(process + "/task", error)) {
      ++running;
    }
    if (open && running >= threads) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A pipe nobody reads, already full: the first write to it waits for ever.
struct StalledPipe {
  int ends[2] = {-1, -1};
  StalledPipe() {
    EXPECT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
  }
  ~StalledPipe() {
    close(ends[0]);
    close(ends[1]);
  }
};

// A signal while the image is still being looked at (a large image takes
// seconds to hash) ends the run with a status and a result, not by the
// signal itself.
TEST(TzvFlashProcess, SignalDuringTheLookAtTheImageEndsTheRun) {
  TempDir dir;
  const std::string image = (dir.path() / "large.bin").string();
  { std::ofstream create(image, std::ios::binary); }
  std::filesystem::resize_file(image, 3ull << 30);  // sparse
  const std::string out = (dir.path() / "out.txt").string();
  Files files;
  files.To(1, out, O_WRONLY | O_CREAT | O_TRUNC);
  files.To(2, "/dev/null", O_WRONLY);
  const Child child = Spawn({"--simulate", "--app", image, "--json"}, &files.actions);
  ASSERT_TRUE(HasOpen(child, std::filesystem::canonical(image).string()));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(30)), 2);
  EXPECT_TRUE(AnyWith(Events(ReadText(out), "result"), {{"serial", nullptr},
                                                        {"path", nullptr},
                                                        {"port", nullptr},
                                                        {"status", "interrupted"},
                                                        {"exit", 2}}))
      << ReadText(out);
}

// `| tee` to a hung network drive: standard output stalls. An interrupt still
// ends the run at once with its status; nothing waits for the pipe.
TEST(TzvFlashProcess, StalledStandardOutputNeverHoldsOffAnInterrupt) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  StalledPipe stalled;
  Files files;
  posix_spawn_file_actions_adddup2(&files.actions, stalled.ends[1], 1);
  posix_spawn_file_actions_addclose(&files.actions, stalled.ends[0]);
  files.To(2, "/dev/null", O_WRONLY);
  const Child child =
      Spawn({"--simulate", "--app", image, "--sim-silent-after", "1", "--timeout", "600"},
            &files.actions);
  // The update runs: the main thread, the signal watch, the output's writer,
  // the update's worker and its reader, with the image open.
  ASSERT_TRUE(HasOpen(child, std::filesystem::canonical(image).string(), 5));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(20)), 1);
}

// -v with standard error stalled: the update goes on to its end without the
// report lines, and an interrupt then ends the wait for the output.
TEST(TzvFlashProcess, StalledStandardErrorNeverHoldsTheUpdate) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 64 * 1024);
  const std::string saved = (dir.path() / "saved.bin").string();
  StalledPipe stalled;
  Files files;
  files.To(1, "/dev/null", O_WRONLY);
  posix_spawn_file_actions_adddup2(&files.actions, stalled.ends[1], 2);
  posix_spawn_file_actions_addclose(&files.actions, stalled.ends[0]);
  const Child child =
      Spawn({"--simulate", "--app", image, "-v", "--sim-save", saved}, &files.actions);
  // The output waits behind standard error, but the saved image shows the
  // update has ended: only the output is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(saved) != ReadFile(image) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(saved), ReadFile(image));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(20)), 0);
}

// `Popen(stdout=PIPE, stderr=PIPE)` that reads only standard output: with -v
// the report lines fill standard error, which nobody reads. Standard output
// still gets every line, the result included, and the process ends on its own.
TEST(TzvFlashProcess, StalledStandardErrorHoldsNeitherStandardOutputNorTheEnd) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 64 * 1024);
  const std::string out = (dir.path() / "out.txt").string();
  StalledPipe stalled;
  Files files;
  files.To(1, out, O_WRONLY | O_CREAT | O_TRUNC);
  posix_spawn_file_actions_adddup2(&files.actions, stalled.ends[1], 2);
  posix_spawn_file_actions_addclose(&files.actions, stalled.ends[0]);
  const Child child = Spawn({"--simulate", "--app", image, "-v", "--json"}, &files.actions);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(AnyWith(Events(ReadText(out), "result"), {{"serial", "TZV-SIM-0001"},
                                                        {"path", "virtual:tzv-0"},
                                                        {"port", "sim-0"},
                                                        {"status", "success"},
                                                        {"exit", 0}}))
      << ReadText(out);
}

// Everything stalled: both streams and a --record FIFO that is open but never
// read. A hang-up still ends the run with its status.
TEST(TzvFlashProcess, EverythingStalledStillEndsOnAnInterrupt) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string fifo = (dir.path() / "record.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  StalledPipe out;
  StalledPipe err;
  Files files;
  posix_spawn_file_actions_adddup2(&files.actions, out.ends[1], 1);
  posix_spawn_file_actions_adddup2(&files.actions, err.ends[1], 2);
  posix_spawn_file_actions_addclose(&files.actions, out.ends[0]);
  posix_spawn_file_actions_addclose(&files.actions, err.ends[0]);
  const Child child = Spawn({"--simulate", "--app", image, "-v", "--record", fifo,
                             "--sim-silent-after", "1", "--timeout", "600"},
                            &files.actions);
  ASSERT_TRUE(HasOpen(child, std::filesystem::canonical(image).string(), 5));
  kill(child.pid, SIGHUP);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(20)), 1);
  close(reader);
}

// A signal that comes as the program starts, once its own first code has run
// (here while the libraries start up, held there by a preloaded one), waits
// for the watch: the run ends with a status of its table, never by the
// signal's default action.
TEST(TzvFlashProcess, ASignalAtTheVeryStartEndsTheRunWithItsStatus) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string marker = (dir.path() / "starting").string();
  const std::string err = (dir.path() / "err.txt").string();
  Files files;
  files.To(1, "/dev/null", O_WRONLY);
  files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<std::string> environment = {"LD_PRELOAD=" TZV_SLOW_START_PRELOAD,
                                          "TZV_TEST_START_MARKER=" + marker,
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
  const Child child =
      Spawn({"--simulate", "--app", image, "--sim-silent-after", "1", "--timeout", "600"},
            &files.actions, environment);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  kill(child.pid, SIGTERM);
  const std::optional<int> status = ReapWithin(child, std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_LT(*status, 128) << "ended by the signal itself";
  EXPECT_NE(ReadText(err).find("interrupted"), std::string::npos) << ReadText(err);
}

// A recording mixed into the log, or the log into the recording, is refused.
TEST(TzvFlashProcess, RecordRefusesTheProgramsOwnOutputs) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 700);
  const std::string log = (dir.path() / "log.txt").string();
  const std::string err = (dir.path() / "err.txt").string();
  for (const std::string& target : {std::string("/dev/stdout"), log}) {
    SCOPED_TRACE(target);
    Files files;
    files.To(1, log, O_WRONLY | O_CREAT | O_TRUNC);
    files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(Reap(Spawn({"--simulate", "--app", image, "--record", target}, &files.actions)), 2);
    EXPECT_EQ(ReadText(err),
              "tzv-flash: --record " + target + " is where tzv-flash's standard output goes\n");
    EXPECT_EQ(ReadText(log), "");
  }
  Files files;
  files.To(1, log, O_WRONLY | O_CREAT | O_TRUNC);
  files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(Reap(Spawn({"--simulate", "--app", image, "--record", "/dev/stderr"}, &files.actions)),
            2);
  EXPECT_EQ(ReadText(err),
            "tzv-flash: --record /dev/stderr is where tzv-flash's standard error goes\n");
  // The bit bucket takes anything.
  Files quiet;
  quiet.To(1, "/dev/null", O_WRONLY);
  quiet.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(Reap(Spawn({"--simulate", "--app", image, "--record", "/dev/null"}, &quiet.actions)),
            0);
}

// Standard error on a terminal: what reaches it with the bar drawn, for
// TERM set to `term`.
std::string TerminalSees(const std::string& term, const std::string& image) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  Files files;
  files.To(1, "/dev/null", O_WRONLY);
  files.To(2, terminal, O_WRONLY | O_NOCTTY);
  const Child child =
      Spawn({"--simulate", "--app", image, "--sim-silent-after", "1", "--timeout", "600"},
            &files.actions, {"TERM=" + term, "PATH=/usr/bin:/bin"});
  // The first block is sent, then the device says nothing: the bar shows it.
  std::string seen;
  fcntl(master, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[256];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child.pid, SIGTERM);
  EXPECT_EQ(ReapWithin(child, std::chrono::seconds(20)), 1);
  for (;;) {
    char buffer[256];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  return seen;
}

TEST(TzvFlashProcess, NoControlSequencesForATerminalThatCannotTakeThem) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 64 * 1024);
  const std::string xterm = TerminalSees("xterm", image);
  EXPECT_NE(xterm.find("\033[K"), std::string::npos) << xterm;
  const std::string dumb = TerminalSees("dumb", image);
  EXPECT_EQ(dumb.find('\033'), std::string::npos) << dumb;
  EXPECT_NE(dumb.find("interrupted"), std::string::npos) << dumb;
}

}  // namespace

namespace {

// The serials of the whole lines of `text` whose "status" is `status`, in
// their order; lines of boards without a serial are passed by.
std::vector<std::string> SerialsWith(const std::string& text, const std::string& status) {
  std::vector<std::string> serials;
  for (const Json& line : WholeJsonLines(text)) {
    if (line.value("status", "") != status) continue;
    const auto serial = line.find("serial");
    if (serial != line.end() && serial->is_string()) serials.push_back(serial->get<std::string>());
  }
  return serials;
}

// Waits until the file at `path` has a whole line with every field of `fields`.
bool WaitForLine(const std::string& path, const Json& fields) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (AnyWith(WholeJsonLines(ReadText(path)), fields)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A station killed outright, or the machine's power gone: every board it had
// shown as passed is in its log already, each line whole.
TEST(TzvFlashStation, KilledOutrightItLosesNoBoardItShowedPassed) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string out = (dir.path() / "out.txt").string();
  const std::string log = (dir.path() / "shift.jsonl").string();
  Files files;
  files.To(1, out, O_WRONLY | O_CREAT | O_TRUNC);
  files.To(2, "/dev/null", O_WRONLY);
  const Child child = Spawn({"--station", "--simulate", "--sim-shift", "100000", "--sim-ports", "4",
                             "--json", "--app", image, "--log", log},
                            &files.actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SerialsWith(ReadText(out), "success").size() < 40 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child.pid, SIGKILL);
  EXPECT_EQ(Reap(child), 128 + SIGKILL);

  const std::vector<std::string> shown = SerialsWith(ReadText(out), "success");
  ASSERT_GE(shown.size(), 40u);
  const std::string kept = ReadText(log);
  const std::vector<std::string> logged = SerialsWith(kept, "success");
  for (const std::string& serial : shown) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), serial), logged.end()) << serial;
  }
  std::istringstream lines(kept);
  for (std::string line; std::getline(lines, line);) {
    const Json parsed = Json::parse(line, nullptr, false);
    EXPECT_TRUE(tzv::testing::HasFields(parsed, {{"format", "tzv-station-log"}, {"version", 1}}))
        << line;
  }
  EXPECT_TRUE(kept.ends_with("\n"));
}

// Ctrl+C, a kill, a dropped session: the boards being written are aborted,
// each attempt is kept as interrupted, and the station ends with its summary.
TEST(TzvFlashStation, SignalsEndTheShiftWithEveryAttemptKept) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = (dir.path() / "out.txt").string();
    const std::string log = (dir.path() / "shift.jsonl").string();
    std::filesystem::remove(log);
    Files files;
    files.To(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    files.To(2, "/dev/null", O_WRONLY);
    // Every board falls silent after its third chunk and is waited for long.
    const Child child = Spawn(
        {"--station", "--simulate", "--sim-shift", "2", "--sim-ports", "2", "--sim-faulty", "2",
         "--sim-silent-after", "3", "--timeout", "600", "--json", "--app", image, "--log", log},
        &files.actions);
    ASSERT_TRUE(WaitForLine(out, {{"status", "success"}}));
    ASSERT_TRUE(WaitForLine(out, {{"event", "progress"}, {"block", 1}}));
    kill(child.pid, signal);
    EXPECT_EQ(Reap(child), 1);
    const std::string text = ReadText(out);
    EXPECT_TRUE(AnyWith(Events(text, "station"),
                        {{"passed", 1}, {"failed", 0}, {"interrupted", 1}, {"exit", 1}}))
        << text;
    const std::string kept = ReadText(log);
    EXPECT_EQ(CountOf(kept, "\n"), 2u) << kept;
    EXPECT_EQ(SerialsWith(kept, "interrupted"), std::vector<std::string>{"SIM-S00002"});
  }
}

// The log is never the image, nor anything that is no regular file.
TEST(TzvFlashStation, ALogThatCannotBeKeptIsRefusedBeforeAnyBoard) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& log : {image, fifo, dir.path().string()}) {
    SCOPED_TRACE(log);
    const std::string err = (dir.path() / "err.txt").string();
    Files files;
    files.To(1, "/dev/null", O_WRONLY);
    files.To(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    const Child child =
        Spawn({"--station", "--simulate", "--sim-shift", "1", "--app", image, "--log", log},
              &files.actions);
    EXPECT_EQ(Reap(child), 2);
    EXPECT_NE(ReadText(err).find(log), std::string::npos) << ReadText(err);
  }
  EXPECT_EQ(ReadFile(image).size(), 3000u);
}

}  // namespace
