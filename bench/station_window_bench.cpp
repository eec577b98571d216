// The station window's shift against tzv-flash --station's, the same virtual
// shift of 16 boards at once on 16 ports, each reply on the USB frame clock
// (--sim-delay 1), both on the same two cores:
//  - the wall time of each: the window pumps the shift from a timer of its
//    Qt event loop, the command line waits on the shift's queue;
//  - the longest the window's event loop went without a tick of a 5 ms
//    probe timer while the boards were written (its pumps and redraws).
// Run: build/bench/station_window_bench (make bench); off screen unless
// QT_QPA_PLATFORM says otherwise.
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "shipped_platform.h"
#include "station/attempt_log_file.h"
#include "two_cores.h"
#include "ui/qt/station_window.h"
#include "ui/station_shift.h"

namespace tzv::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kBoards = 16;

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

fs::path Folder() {
  return fs::temp_directory_path() / ("tzv-station-window-bench-" + std::to_string(::getpid()));
}

// 64 KiB, some 2000 replies a board: the frame clock, not the shift's start
// and end, dominates.
std::string Image(const fs::path& folder) {
  const std::string file = (folder / "image.bin").string();
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < (64u << 10); ++i)
    out.put(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return file;
}

std::uint32_t Passed(const std::string& log) {
  std::ifstream in(log);
  std::uint32_t passed = 0;
  for (std::string line; std::getline(in, line);)
    passed += line.find("\"status\":\"success\"") != std::string::npos;
  return passed;
}

std::vector<std::string> Shift(const std::string& image, const std::string& log) {
  return {"--simulate",
          "--sim-shift",
          std::to_string(kBoards),
          "--sim-ports",
          std::to_string(kBoards),
          "--sim-delay",
          "1",
          "--app",
          image,
          "--log",
          log};
}

std::optional<double> CommandLineSeconds(const std::string& image, const std::string& log) {
  NullBuffer nothing;
  std::ostream out(&nothing);
  cli::PlatformHooks platform = testing::ShippedPlatform(out, out);
  platform.openAttemptLog = [](const std::string& path, std::string& error) {
    return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
  };
  std::vector<std::string> args = Shift(image, log);
  args.insert(args.begin(), "--station");
  const Clock::time_point start = Clock::now();
  const int status = cli::RunCommandLine(args, platform, [] { return nullptr; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0 || Passed(log) != kBoards) return std::nullopt;
  return seconds;
}

struct WindowFigures {
  double seconds = 0;
  double longestStallMs = 0;
};

std::optional<WindowFigures> WindowShift(const std::string& image, const std::string& log) {
  ui::ShiftSetup setup;
  bool empty = false;
  std::string error;
  if (!ui::ParseStationArgs(Shift(image, log), setup, empty, error)) {
    std::printf("station window: %s\n", error.c_str());
    return std::nullopt;
  }
  StationPlatform platform = LinuxStationPlatform();
  platform.makeHardwareBackend = nullptr;
  platform.openJournal = nullptr;
  StationWindow window(std::move(platform));
  window.resize(1366, 768);
  window.show();
  window.Open(std::move(setup));

  QEventLoop loop;
  QObject::connect(&window, &StationWindow::shiftEnded, &loop, &QEventLoop::quit);
  Clock::time_point lastProbe = Clock::now();
  Clock::duration longest{};
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - lastProbe);
    lastProbe = now;
  });
  const Clock::time_point start = Clock::now();
  if (!window.Start()) return std::nullopt;
  lastProbe = Clock::now();
  probe.start(5);
  loop.exec();
  probe.stop();
  WindowFigures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.longestStallMs = std::chrono::duration<double, std::milli>(longest).count();
  if (window.exitStatus() != 0 || Passed(log) != kBoards) return std::nullopt;
  return figures;
}

int Main() {
  const fs::path folder = Folder();
  fs::create_directories(folder);
  const std::string image = Image(folder);
  std::optional<double> commandLine;
  std::optional<WindowFigures> window;
  {
    TwoCores pinned;
    commandLine = CommandLineSeconds(image, (folder / "command-line.jsonl").string());
    window = WindowShift(image, (folder / "window.jsonl").string());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!commandLine || !window) {
    std::printf("station window 16 boards at once: a shift failed\n");
    return 1;
  }
  std::printf("station window 16 boards at once: %.2f s vs tzv-flash --station %.2f s\n",
              window->seconds, *commandLine);
  std::printf("station window longest stall of its event loop with 16 boards writing: %.1f ms\n",
              window->longestStallMs);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tzv::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return tzv::bench::Main();
}
