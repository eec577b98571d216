// What every job of a tzv-flash run works with: the options, the output and
// its report, the devices' backend and the main thread's queue, and what the
// jobs tell each other as the run goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/flash_command.h"
#include "cli/run_report.h"
#include "link/hid_backend.h"
#include "sim/replay_device.h"
#include "sim/virtual_device.h"
#include "update/event_queue.h"

namespace tzv::cli {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct RunContext {
  const CliOptions& options;
  const Console& console;
  ConsoleOutput& output;
  RunReport& report;
  HidBackend& backend;
  EventQueue& events;
  // Set by an interrupt: ends the look at the image early.
  const std::atomic<bool>& interrupted;
  // The virtual devices by path, for --sim-save.
  std::vector<std::pair<std::string, VirtualDevice*>> virtualDevices;
  bool saveFailed = false;
  const ReplayDevice* replay = nullptr;  // --replay
  bool replayDiverged = false;           // and a departure was told
  // The run got past its refusals to a device: what it recorded is kept.
  bool reachedDevice = false;
  // A simulated shift of boards (--sim-shift): its arrivals begin once a
  // station has seen what is present at its start, and it is over once every
  // board has come and gone. Empty for real boards, which never end.
  std::function<void()> beginArrivals = nullptr;
  std::function<bool()> arrivalsOver = nullptr;
  // --sim-save of a shift: set once a board's file could not be written.
  std::shared_ptr<const std::atomic<bool>> shiftSaveFailed = nullptr;
};

}  // namespace tzv::cli
