// tzv-flash's command line, parsed into what the run needs. Pure: no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/update_protocol.h"
#include "sim/virtual_device.h"

namespace tzv::cli {

enum class Mode { Flash, List, Info, Help, Version };

// How much goes to the terminal: only the outcome (-q), the log (default), or
// the log and every report in hex on standard error (-v).
enum class Verbosity { Quiet, Normal, Verbose };

// The most virtual devices --sim-devices makes: each has threads of its own.
inline constexpr std::uint32_t kMaxSimDevices = 64;
// The most boards a simulated shift sends through a station.
inline constexpr std::uint32_t kMaxSimShift = 1'000'000;

struct CliOptions {
  Mode mode = Mode::Flash;
  UpdateTarget target = TargetNone;
  std::string image;
  // Which device: a node (--device), a USB serial number (--serial), or every
  // matching one (--all). Empty strings: not given.
  std::string device;
  std::string serial;
  bool all = false;
  // --port LOC[,LOC...]: the devices on these USB ports only (as --list
  // shows them: "1-3.2" on Linux, "Port_#0002.Hub_#0003" on Windows).
  std::vector<std::string> ports;
  // --expect-sha256 HEX: the image's digest must be this (lower-case hex).
  std::string expectSha256;
  // --station: write each board as it is plugged in, until interrupted or
  // `count` boards have passed (0: without end); every attempt appended to
  // `log` when given.
  bool station = false;
  std::uint32_t count = 0;
  std::string log;
  // --wait [SECONDS]: none when not given.
  struct DeviceWait {
    std::optional<std::chrono::milliseconds> limit;  // none: without end
  };
  std::optional<DeviceWait> wait;
  std::chrono::milliseconds timeout = std::chrono::seconds(10);

  bool json = false;
  Verbosity verbosity = Verbosity::Normal;

  bool simulate = false;
  VirtualDeviceOptions sim;
  std::string simSave;           // --sim-save FILE (with --station: a folder)
  std::uint32_t simDevices = 0;  // --sim-devices N; 0: the one default virtual device
  std::uint32_t simFaulty = 0;   // --sim-faulty K (from 1); 0: the faults apply to every device
  // A station's simulated shift: --sim-shift N boards arriving one after
  // another on --sim-ports P ports (0: one); --sim-swap K is swapped for
  // another board as the station opens it.
  std::uint32_t simShift = 0;
  std::uint32_t simPorts = 0;
  std::uint32_t simSwap = 0;
  std::string simSerialPrefix;  // --sim-serial-prefix P: the shift's serials P00001, ...

  // Per-board values put into the image at --patch-offset N: the lines of
  // --patch-values FILE (hex, or with --patch-text the lines' bytes), or a
  // counter (--patch-counter START[:WIDTH] as decimal digits,
  // --patch-counter-le START as a little-endian 32-bit number).
  // --patch-expect HEX: what the image must hold there.
  std::optional<std::uint64_t> patchOffset;
  std::string patchValues;
  bool patchText = false;
  std::optional<std::uint64_t> patchCounter;
  std::uint32_t patchCounterWidth = 0;  // the digits of a decimal counter
  bool patchCounterLe = false;
  std::string patchExpect;  // hex digits; empty: not given
  // --labels scan|required: labels read from standard input, one a line;
  // required: no board is written before its label is scanned.
  enum class Labels { None, Scan, Required } labels = Labels::None;

  std::string record;  // --record FILE: the conversation, as JSON Lines
  std::string replay;  // --replay FILE: the virtual device answers as recorded
  // --replay-speed X: recorded delays divided by X; 0: as fast as possible.
  double replaySpeed = 0;
};

// The fastest and slowest --replay-speed.
inline constexpr double kMaxReplaySpeed = 1e6;
inline constexpr double kMinReplaySpeed = 0.01;

struct ParseResult {
  std::optional<CliOptions> options;
  std::string error;  // set when options is empty: one line, without line end
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The usage text of --help, exit statuses included.
std::string UsageText();

}  // namespace tzv::cli
