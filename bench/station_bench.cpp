// The station through whole shifts of virtual boards, each reply on the USB
// frame clock (--sim-delay 1), as tzv-flash runs it:
//  - 10,000 boards arriving on 16 ports: the peak resident memory, how much
//    the resident memory grew from the shift's first 1000 boards to its end,
//    and the open files before and after (goals: growth <= 1 MiB, files flat);
//  - the same shift with each board its own value from a values file
//    (--patch-values, marked taken per board): its memory as above, and its
//    wall time against the shift without values (goal: at most 1.05 times);
//  - 16 boards at once on 16 ports against one board on one port, on two
//    cores: the wall time of each shift (goal: at most 1.25 times).
// Run: build/bench/station_bench (make bench).
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/flash_command.h"
#include "process_figures.h"
#include "shipped_platform.h"
#include "station/attempt_log_file.h"
#include "two_cores.h"

namespace tzv::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Output that goes nowhere: a shift's lines would otherwise be memory that grows.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The bench's files, removed at the end.
class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() / ("tzv-station-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // An image of `length` bytes with a recognisable pattern.
  std::string Image(std::size_t length) const {
    const std::string file = File(std::to_string(length) + ".bin");
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return file;
  }

 private:
  fs::path path_;
};

// The lines of a file that grows, counted from where the last look ended.
class LineCounter {
 public:
  explicit LineCounter(std::string path) : path_(std::move(path)) {}
  std::uint64_t Count() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines_;
    in.seekg(static_cast<std::streamoff>(offset_));
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      const std::streamsize n = in.gcount();
      for (std::streamsize i = 0; i < n; ++i) lines_ += buffer[i] == '\n' ? 1 : 0;
      offset_ += static_cast<std::uint64_t>(n);
    }
    return lines_;
  }

 private:
  const std::string path_;
  std::uint64_t offset_ = 0;
  std::uint64_t lines_ = 0;
};

// tzv-flash with `args`, its output dropped; its exit status.
int TzvFlash(const std::vector<std::string>& args) {
  NullBuffer nothing;
  std::ostream out(&nothing);
  cli::PlatformHooks platform = testing::ShippedPlatform(out, out);
  platform.openAttemptLog = [](const std::string& path, std::string& error) {
    return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
  };
  return cli::RunCommandLine(args, platform, [] { return nullptr; });
}

std::vector<std::string> Shift(std::uint32_t boards, std::uint32_t ports, const std::string& image,
                               const std::string& log) {
  return {"--station",   "--simulate",
          "--sim-shift", std::to_string(boards),
          "--sim-ports", std::to_string(ports),
          "--sim-delay", "1",
          "--app",       image,
          "--log",       log};
}

constexpr std::uint32_t kBoards = 10'000;

// A values file of one four-byte value for each board of the long shift.
std::string ValuesFile(const Folder& folder) {
  const std::string file = folder.File("values.txt");
  std::ofstream out(file, std::ios::binary);
  char line[16];
  for (std::uint32_t i = 0; i < kBoards; ++i) {
    std::snprintf(line, sizeof line, "%08X\n", 0x10000000u + i);
    out << line;
  }
  return file;
}

// 10,000 boards; the resident memory is sampled once the log holds 1000
// lines. With `values`, each board gets its own value at offset 100. The
// shift's wall time goes to `seconds`.
bool LongShift(const Folder& folder, bool values, double& seconds) {
  constexpr std::uint64_t kWarmBoards = 1000;
  const std::string image = folder.Image(1000);
  const std::string log = folder.File(values ? "long-values.jsonl" : "long-shift.jsonl");
  std::vector<std::string> args = Shift(kBoards, 16, image, log);
  if (values) {
    const std::vector<std::string> patch = {"--patch-offset", "100", "--patch-values",
                                            ValuesFile(folder)};
    args.insert(args.end(), patch.begin(), patch.end());
  }
  const long filesBefore = OpenDescriptors();
  ResetPeakMemory();
  std::atomic<bool> done{false};
  int status = -1;
  const Clock::time_point start = Clock::now();
  std::thread station([&] {
    status = TzvFlash(args);
    done.store(true);
  });
  LineCounter lines(log);
  std::optional<long> warmResident;
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!warmResident && lines.Count() >= kWarmBoards) warmResident = StatusField("VmRSS");
  }
  station.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long resident = StatusField("VmRSS");
  const double peak = static_cast<double>(StatusField("VmHWM")) / 1024.0;
  const long filesAfter = OpenDescriptors();
  const std::uint64_t logged = lines.Count();
  const char* what = values ? " with values" : "";
  if (status != 0 || logged != kBoards || !warmResident) {
    std::printf("station %u boards%s: tzv-flash ended with %d, %llu boards logged\n", kBoards, what,
                status, static_cast<unsigned long long>(logged));
    return false;
  }
  const std::string files =
      filesBefore == filesAfter
          ? std::string("open files flat")
          : "open files " + std::to_string(filesBefore) + " -> " + std::to_string(filesAfter);
  std::printf("station %u boards%s: peak memory %.1f MiB, growth %ld KiB, %s\n", kBoards, what,
              peak, resident - *warmResident, files.c_str());
  return true;
}

// The wall time of one shift, or nothing when not every board passed.
std::optional<double> ShiftSeconds(std::uint32_t boards, const std::string& image,
                                   const std::string& log) {
  std::error_code ignored;
  fs::remove(log, ignored);
  const Clock::time_point start = Clock::now();
  const int status = TzvFlash(Shift(boards, boards, image, log));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0 || LineCounter(log).Count() != boards) return std::nullopt;
  return seconds;
}

// 16 boards on 16 ports at once against one: 64 KiB each, some 2000 replies
// a board, so that the frame clock and not the station's start and end
// dominates.
bool BoardsAtOnce(const Folder& folder) {
  const std::string image = folder.Image(64 << 10);
  const std::string log = folder.File("at-once.jsonl");
  TwoCores pinned;
  const std::optional<double> one = ShiftSeconds(1, image, log);
  const std::optional<double> sixteen = ShiftSeconds(16, image, log);
  if (!one || !sixteen) {
    std::printf("station 16 boards at once: a shift failed\n");
    return false;
  }
  std::printf("station 16 boards at once: %.2f s vs one board %.2f s\n", *sixteen, *one);
  return true;
}

int Main() {
  const Folder folder;
  double plain = 0;
  double patched = 0;
  bool ok = LongShift(folder, false, plain);
  if (LongShift(folder, true, patched)) {
    std::printf("station %u boards with values: %.2f s vs %.2f s without, %.3fx\n", kBoards,
                patched, plain, plain > 0 ? patched / plain : 0.0);
  } else {
    ok = false;
  }
  ok = BoardsAtOnce(folder) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tzv::bench

int main() {
  return tzv::bench::Main();
}
