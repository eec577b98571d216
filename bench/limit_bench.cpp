// How close the tool comes to the limits it cannot beat, from one run:
//  - round trip ratio against the three-thread baseline: a whole update over
//    the real Linux connection code, per report, against bare threads with
//    the same crossings as the design (a writer sends a report, the device
//    answers, a reader hands the reply to the writer) over the same kind of
//    socket pair; and against two bare threads passing a report back and
//    forth (the cost of the transport alone);
//  - frame-clock ratio: a whole update against a device answering on the 1 ms
//    frames of full-speed USB, against two frames per report;
//  - peak memory of a 1 MiB and a 64 MiB image (the image is streamed);
//  - 2000 updates back to back: resident memory, descriptors and threads at
//    the start and the end;
//  - peak memory of tzv-flash writing 64 virtual boards at once;
//  - peak memory of tzv-flash replaying a recording of 100 MB: that of an
//    update, and one of the shortest lines a recording may hold.
// Run: build/bench/limit_bench (make bench).
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "cli/flash_command.h"
#include "process_figures.h"
#include "shipped_platform.h"
#include "socket_device.h"
#include "update/update_session.h"

namespace tzv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// limit_bench --run-tzv-flash ARGS...: tzv-flash with ARGS, nothing more.
constexpr const char* kRunTzvFlash = "--run-tzv-flash";

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Counts what an owner is told and nothing more, so memory stays flat.
class QuietOwner : public UpdateOwner {
 public:
  void AppendLog(std::string) override {}
  std::string ImagePath() override {
    std::lock_guard lock(mutex_);
    return image_;
  }
  void SetProgressRange(std::uint32_t, std::uint32_t) override {}
  void SetProgressPos(std::uint32_t) override {}
  void UpdateEnded(UpdateTarget, UpdateOutcome outcome) override {
    {
      std::lock_guard lock(mutex_);
      ++ended_;
      last_ = outcome;
    }
    changed_.notify_all();
  }

  // Runs one update of `image` to its end; true on success.
  bool Run(UpdateEngine& engine, const std::string& image) {
    std::unique_lock lock(mutex_);
    image_ = image;
    const std::uint64_t before = ended_;
    lock.unlock();
    if (engine.StartUpdate(TargetApp) != UpdateEngine::StartResult::Started) return false;
    lock.lock();
    changed_.wait(lock, [&] { return ended_ > before; });
    return last_ == UpdateOutcome::Success;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string image_;
  std::uint64_t ended_ = 0;
  UpdateOutcome last_ = UpdateOutcome::Success;
};

// A folder of images, removed at the end.
class Images {
 public:
  Images()
      : folder_(std::filesystem::temp_directory_path() /
                ("tzv-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~Images() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Folder() const { return folder_.string(); }
  std::string Make(std::uint64_t length) {
    const std::filesystem::path file = folder_ / (std::to_string(length) + ".bin");
    { std::ofstream create(file, std::ios::binary); }
    std::filesystem::resize_file(file, length);  // sparse: no room on disk
    return file.string();
  }

 private:
  std::filesystem::path folder_;
};

// One session on a socket device; times whole updates per report.
struct Rig {
  explicit Rig(Answer answer) : device(answer), session(device, owner) {
    session.Start([](DeviceNotice) {});
  }
  ~Rig() { session.Shutdown(); }

  // Seconds per report of one update of `image`, or nothing when it failed.
  std::optional<double> PerReport(const std::string& image) {
    const std::uint64_t reportsBefore = device.reports();
    const Clock::time_point start = Clock::now();
    if (!owner.Run(session.engine, image)) return std::nullopt;
    const double elapsed = Seconds(Clock::now() - start);
    return elapsed / static_cast<double>(device.reports() - reportsBefore);
  }

  SocketDevice device;
  QuietOwner owner;
  UpdateSession session;
};

// Two bare threads passing a 33-byte report back and forth with poll.
double BaselineRoundTrip(int roundTrips) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const auto waitAndEcho = [](int fd, bool sendFirst, int count) {
    std::array<std::uint8_t, kInReportSize> report{};
    for (int i = 0; i < count; ++i) {
      if (sendFirst && send(fd, report.data(), report.size(), MSG_NOSIGNAL) < 0) return;
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, -1) <= 0 || recv(fd, report.data(), report.size(), 0) <= 0) return;
      if (!sendFirst && send(fd, report.data(), report.size(), MSG_NOSIGNAL) < 0) return;
    }
  };
  std::thread device(waitAndEcho, fds[1], false, roundTrips);
  const Clock::time_point start = Clock::now();
  waitAndEcho(fds[0], true, roundTrips);
  const double elapsed = Seconds(Clock::now() - start);
  device.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return elapsed / roundTrips;
}

// The design's three crossings, bare: a writer thread sends a 34-byte report
// and waits on a condition variable; the device thread answers each with 33
// bytes; a reader thread blocked in poll takes the reply and hands it to the
// writer under a mutex, as the reply reader hands a reply to the worker.
double ThreeThreadRoundTrip(int roundTrips) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread device([fd = fds[1], roundTrips] {
    std::array<std::uint8_t, 64> report{};
    std::array<std::uint8_t, kInReportSize - 1> reply{};
    for (int i = 0; i < roundTrips; ++i) {
      if (recv(fd, report.data(), report.size(), 0) <= 0) return;
      reply[0] = ReplyData;
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  std::mutex mutex;
  std::condition_variable replied;
  bool signalled = false;
  InReport handed{};
  std::thread reader([&, fd = fds[0]] {
    std::array<std::uint8_t, kInReportSize> reply{};
    for (int i = 0; i < roundTrips; ++i) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, -1) <= 0 || recv(fd, reply.data() + 1, reply.size() - 1, 0) <= 0) return;
      {
        std::lock_guard lock(mutex);
        std::copy(reply.begin(), reply.end(), handed.begin());
        signalled = true;
      }
      replied.notify_one();
    }
  });
  OutReport report{};
  report[kCodeOffset] = CmdData;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < roundTrips; ++i) {
    if (send(fds[0], report.data(), report.size(), MSG_NOSIGNAL) < 0) break;
    std::unique_lock lock(mutex);
    replied.wait(lock, [&] { return signalled; });
    signalled = false;
  }
  const double elapsed = Seconds(Clock::now() - start);
  reader.join();
  device.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return elapsed / roundTrips;
}

// Output that goes nowhere, for a command run inside the bench.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The peak resident memory of one update of `image`, in MiB.
std::optional<double> PeakMemory(Rig& rig, const std::string& image) {
  ResetPeakMemory();
  if (!rig.owner.Run(rig.session.engine, image)) return std::nullopt;
  return static_cast<double>(StatusField("VmHWM")) / 1024.0;
}

// tzv-flash with `args`, in a process of its own: its exit status and its
// peak resident memory in MiB.
std::optional<std::pair<int, double>> PeakOfOwnProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"limit_bench", kRunTzvFlash};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return std::nullopt;
  return std::pair{WEXITSTATUS(status), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// About 100 MB of a recording of an update: the run of a 12,000,000-byte
// image (46,875 blocks, 375,000 data reports and their replies).
std::string RecordUpdate(Images& images, const std::string& image) {
  const std::string recording = images.Folder() + "/update.jsonl";
  NullBuffer nothing;
  std::ostream out(&nothing);
  cli::RunCommandLine({"--simulate", "-q", "--app", image, "--record", recording},
                      testing::ShippedPlatform(out, out), [] { return nullptr; });
  return recording;
}

// About 100 MB of the shortest lines a recording may hold for one device:
// what costs most memory for its size.
std::string ShortestLines(Images& images) {
  const std::string recording = images.Folder() + "/shortest.jsonl";
  std::ofstream out(recording, std::ios::binary);
  out << R"({"format":"tzv-recording","version":1,"mode":"app"})" << '\n'
      << R"({"time_us":0,"event":"device","path":"p","vendor":"8865","product":"8856","version":"0200"})"
      << '\n';
  const std::string line = R"({"time_us":0,"event":"in","path":"p","hex":""})"
                           "\n";
  for (std::uint64_t size = 0; size < 100'000'000; size += line.size()) out << line;
  out << R"({"time_us":0,"event":"end","exit":0})" << '\n';
  return recording;
}

void ReplayPeaks(Images& images, bool& failed) {
  const std::string image = images.Make(12'000'000);
  const std::pair<const char*, std::string> recordings[] = {
      {"", RecordUpdate(images, image)},
      {" of the shortest lines", ShortestLines(images)},
  };
  for (const auto& [kind, recording] : recordings) {
    std::error_code error;
    const double megabytes =
        static_cast<double>(std::filesystem::file_size(recording, error)) / 1e6;
    const std::optional<std::pair<int, double>> peak =
        PeakOfOwnProcess({"--simulate", "-q", "--replay", recording, "--app", image});
    // The update replays to its success; the shortest lines are no run the
    // tool could follow, and depart.
    if (!peak || (kind[0] == '\0' && peak->first != 0)) {
      std::printf("peak memory replaying a 100 MB recording%s: the replay failed\n", kind);
      failed = true;
      continue;
    }
    std::printf("peak memory replaying a 100 MB recording%s: %.1f MiB  (%.1f MB, %.1f times)\n",
                kind, peak->second, megabytes, peak->second * 1.048576 / megabytes);
  }
}

int Main() {
  Images images;
  const std::string oneMiB = images.Make(1 << 20);
  const std::string sixtyFourMiB = images.Make(64ull << 20);
  const std::string small = images.Make(16 << 10);
  bool failed = false;

  // The best of many short runs of each, taken in turns: on a shared machine
  // the quiet moments are what they have in common.
  std::optional<double> engine;
  double threeThreads = 1e9;
  double twoThreads = 1e9;
  {
    const std::string quarterMiB = images.Make(256 << 10);
    Rig rig(Answer::AtOnce);
    rig.PerReport(small);  // warm-up
    for (int i = 0; i < 9; ++i) {
      threeThreads = std::min(threeThreads, ThreeThreadRoundTrip(5'000));
      const std::optional<double> run = rig.PerReport(quarterMiB);
      if (run && (!engine || *run < *engine)) engine = run;
      twoThreads = std::min(twoThreads, BaselineRoundTrip(5'000));
    }
  }
  if (engine) {
    std::printf(
        "round trip ratio engine/three-thread baseline: %.2f  (%.1f us per report, bare writer, "
        "device and reader %.1f us)\n",
        *engine / threeThreads, *engine * 1e6, threeThreads * 1e6);
    std::printf("round trip ratio engine/two-thread baseline: %.2f  (bare round trip %.1f us)\n",
                *engine / twoThreads, twoThreads * 1e6);
  } else {
    std::printf("round trip ratio engine/three-thread baseline: update failed\n");
    failed = true;
  }

  {
    Rig rig(Answer::FrameClock);
    const std::optional<double> perReport = rig.PerReport(small);
    if (perReport) {
      std::printf("frame-clock ratio: %.3f  (%.3f ms per report, bound 2 frames = 2.000 ms)\n",
                  *perReport / 0.002, *perReport * 1e3);
    } else {
      std::printf("frame-clock ratio: update failed\n");
      failed = true;
    }
  }

  {
    Rig rig(Answer::AtOnce);
    const std::optional<double> a = PeakMemory(rig, oneMiB);
    const std::optional<double> b = PeakMemory(rig, sixtyFourMiB);
    if (a && b) {
      std::printf("peak memory 1 MiB vs 64 MiB image: %.1f MiB, %.1f MiB\n", *a, *b);
    } else {
      std::printf("peak memory 1 MiB vs 64 MiB image: update failed\n");
      failed = true;
    }
  }

  {
    Rig rig(Answer::AtOnce);
    const std::string image = images.Make(1000);
    rig.owner.Run(rig.session.engine, image);  // the session's threads and buffers in place
    // A worker has ended once its update has; it is joined when the next
    // starts. Counted after it has gone, at the start and the end alike.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    settle();
    const long rssStart = StatusField("VmRSS");
    const long fdsStart = OpenDescriptors();
    const long threadsStart = StatusField("Threads");
    int succeeded = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 2000; ++i) succeeded += rig.owner.Run(rig.session.engine, image) ? 1 : 0;
    const double elapsed = Seconds(Clock::now() - start);
    settle();
    std::printf(
        "2000 updates back to back (%d succeeded, %.1f s): resident memory %ld kB -> %ld kB, "
        "open descriptors %ld -> %ld, threads %ld -> %ld\n",
        succeeded, elapsed, rssStart, StatusField("VmRSS"), fdsStart, OpenDescriptors(),
        threadsStart, StatusField("Threads"));
    if (succeeded != 2000) failed = true;
  }
  {
    // tzv-flash as an operator runs it: 64 virtual boards, each its own
    // session, written at once. Last, so the peak is this run's.
    NullBuffer nothing;
    std::ostream out(&nothing);
    ResetPeakMemory();
    const int status =
        cli::RunCommandLine({"--simulate", "--sim-devices", "64", "--all", "-q", "--app", oneMiB},
                            testing::ShippedPlatform(out, out), [] { return nullptr; });
    if (status == 0) {
      std::printf("peak memory 64 boards x 1 MiB: %.1f MiB\n",
                  static_cast<double>(StatusField("VmHWM")) / 1024.0);
    } else {
      std::printf("peak memory 64 boards x 1 MiB: tzv-flash ended with %d\n", status);
      failed = true;
    }
  }
  ReplayPeaks(images, failed);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace tzv::bench

int main(int argc, char** argv) {
  // A run of tzv-flash in a process of its own, whose peak memory is its alone.
  if (argc > 1 && std::string(argv[1]) == tzv::bench::kRunTzvFlash) {
    tzv::bench::NullBuffer nothing;
    std::ostream out(&nothing);
    return tzv::cli::RunCommandLine(std::vector<std::string>(argv + 2, argv + argc),
                                    tzv::testing::ShippedPlatform(out, out),
                                    [] { return nullptr; });
  }
  return tzv::bench::Main();
}
