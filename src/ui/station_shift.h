// A station's shift as a window runs it: set up from tzv-flash --station's
// command line (or a profile), then pumped from the window's own event loop,
// telling the window's listener what changed. Toolkit-free: both station
// windows use it, and it is tested once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/flash_command.h"
#include "station/station_engine.h"

namespace tzv::ui {

// What a station window is asked to run: the options of tzv-flash --station
// (--station itself may be left out), and the profile they came from.
struct ShiftSetup {
  cli::CliOptions options;
  std::string profile;        // the profile file as given; empty without one
  std::string profileSha256;  // of its bytes as they were read
};

// The window's command line: tzv-flash --station's options, or --profile
// FILE with those a profile does not fix (--count, --timeout, --simulate and
// --sim-*). False with one line in `error` when it is refused. No
// arguments at all is no shift (`empty` set): the window opens stopped.
bool ParseStationArgs(const std::vector<std::string>& args, ShiftSetup& setup, bool& empty,
                      std::string& error);

// --help and --version of a station window named `program`: the text to
// show (and the window not opened), or empty when neither was asked.
std::string StationWindowAnswer(const std::vector<std::string>& args, const std::string& program,
                                const std::string& version);

// What the window shows above its tiles. What a profile fixes is shown, not
// offered for change.
struct ShiftHeader {
  UpdateTarget kind = TargetApp;
  std::string kindWords;  // "application" or "boot loader"
  std::string imageName;  // without its folder, UTF-8
  std::string imagePath;
  std::uint64_t imageBytes = 0;
  std::string sha256;
  std::string expectedSha256;  // empty when none was pinned
  // The image is the pinned one; false when none was pinned.
  bool expected = false;
  std::string profile;  // empty without one
  std::string logPath;  // empty without a log
  std::vector<std::string> ports;
  bool simulated = false;
};

class StationShift {
 public:
  // Looks at the image and keeps its bytes, makes the boards' backend (the
  // system's, or the virtual ones of --simulate), opens the log (appending
  // the shift's own start line) and the journal, and starts following the
  // boards. Null, with the operator's reason in `error` (one line, no line
  // end), when the shift cannot start. What the operator is to know and
  // that does not stop the shift (a log that ended in a line cut short, a
  // port no hub has) goes to `notes`.
  static std::unique_ptr<StationShift> Start(const ShiftSetup& setup,
                                             const cli::PlatformHooks& platform,
                                             const cli::BackendFactory& makeHardwareBackend,
                                             station::StationListener& listener,
                                             std::vector<std::string>& notes, std::string& error);
  // Ends what is still being written, as Finish does.
  ~StationShift();
  StationShift(const StationShift&) = delete;
  StationShift& operator=(const StationShift&) = delete;

  // What the queue holds, handled without waiting, and the clock's tick when
  // due: the window calls it from its own timer, often (every 10-20 ms).
  // It returns after at most about kPumpBudget, so the window stays live.
  void Pump();
  // The operator's Stop, a close, SIGTERM: no board is begun any more, and
  // those being written are ended now and recorded as interrupted.
  void Interrupt();
  // A label scanned in the window: bound to the board on `port` (a tile's
  // port; empty: the board waiting longest, or the next to arrive).
  void ScanLabel(std::string label, std::string port = {});
  // Interrupt, then waits (pumping) until no board is being written, at most
  // `most`. True when the shift is done.
  bool Finish(std::chrono::milliseconds most);

  // Stopped (by Interrupt, --count or the end of a virtual shift) and no
  // board is being written.
  bool done() const;
  const ShiftHeader& header() const;
  const station::TallyFigures& figures() const;
  const std::vector<station::PortLine>& ports() const;
  // tzv-flash --station's exit status for the shift so far.
  int exitStatus() const;
  std::chrono::steady_clock::time_point started() const;

 private:
  struct Parts;
  explicit StationShift(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The most one Pump spends before it gives the window back its loop.
inline constexpr auto kPumpBudget = std::chrono::milliseconds(10);

}  // namespace tzv::ui
