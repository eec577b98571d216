// A production shift of virtual boards behind one backend: boards arrive one
// after another on a few ports, a virtual operator pulls each once it is
// written (or once nothing happens to it), and the next one takes its place.
// Boards that left are destroyed; only counts, and on demand a small summary
// per board, stay. One scheduling thread plugs and pulls every board and
// sends every notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/hid_backend.h"
#include "sim/virtual_device_options.h"
#include "update/update_owner.h"

namespace tzv {

struct VirtualShiftOptions {
  // Boards of the shift, serials SIM-S00001, ...; board k is plugged into
  // port sim-(((k - 1) % ports) + 1), one board on a port at a time.
  std::uint32_t boards = 0;
  std::uint32_t ports = 1;
  // Boards already plugged in when the shift is made, on the ports after the
  // shift's (sim-(ports + 1), ...), serials SIM-P0001, ...; never pulled.
  std::uint32_t presentAtStart = 0;
  // How long a port stays empty between two boards.
  std::chrono::milliseconds gap{20};
  // How long a finished board (its last data chunk answered, or a refusal
  // sent) stays plugged in before it is pulled.
  std::chrono::milliseconds dwell{20};
  // A board that is not finished is pulled once no report came for this long
  // (since it was plugged, or since its last report).
  std::chrono::milliseconds idle{15'000};
  // What every board is (version text, latency, what it keeps); the identity's
  // path, serial and port are the shift's.
  VirtualDeviceOptions board;
  // Board `faultyBoard` (from 1; 0 for none) is this on its first plug. A
  // board that leaves by its own fault (unplugAfterChunk) is plugged back into
  // the same port after `gap`, with its serial, and then behaves as `board`.
  VirtualDeviceOptions faults;
  std::uint32_t faultyBoard = 0;
  // Board `swappedBoard` (from 1; 0 for none) is swapped as soon as the tool
  // opens it: the open connection is lost at once and another board (serial
  // SIM-W00001) is on the port in its place. The other board is one of the
  // shift's.
  std::uint32_t swappedBoard = 0;
  // Keeps a summary of every board for Results(); without it only Tally().
  bool keepBoardResults = false;
  // Given what each plug of a shift's board received (as the board's
  // options keep it) once it is pulled, with the board's serial; on the
  // scheduling thread. A board plugged back is given again.
  std::function<void(const std::string& serial, std::vector<std::uint8_t> received)> pulled;
  // Put before the number of a shift's board's serial instead of "SIM-S":
  // shifts that stand for different boards.
  std::string serialPrefix;
};

// What a board's options are without faults: its version text, capacity,
// latency and what it keeps.
VirtualDeviceOptions BehavingBoard(const VirtualDeviceOptions& options);

// What became of one board: over all its plugs, and what its last plug received.
struct ShiftBoardResult {
  std::string serial;
  std::string port;
  std::uint32_t plugs = 0;
  bool presentAtStart = false;
  bool present = false;    // still plugged in
  ImageDigest received;    // the data chunks of its last plug (the padded image)
  bool completed = false;  // its last plug acknowledged the last data chunk
};

// Counts over the boards of the shift that were pulled.
struct ShiftTally {
  std::uint64_t boardsPulled = 0;  // for the last time
  std::uint64_t plugs = 0;
  std::uint64_t completed = 0;
  // What the completed boards received, and how many of them received it.
  std::vector<std::pair<ImageDigest, std::uint64_t>> completedImages;
};

class VirtualShift : public HidBackend {
 public:
  explicit VirtualShift(VirtualShiftOptions options);
  // Stops the schedule; boards still plugged in stay as they are for
  // connections still open.
  ~VirtualShift() override;
  VirtualShift(const VirtualShift&) = delete;
  VirtualShift& operator=(const VirtualShift&) = delete;

  std::vector<HidDeviceInfo> Enumerate() override;
  OpenResult Open(const std::string& path) override;
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override;
  // The shift's ports and those of the boards present at start, whether a
  // board is on them now or not.
  std::optional<bool> HasPort(const std::string& port) const override;

  // Called once the shift is over (every board of the shift pulled for the
  // last time), on the scheduling thread; it must not destroy the shift nor
  // set the listener. Once this returns, the listener it replaced is not
  // running.
  void SetOverListener(std::function<void()> listener);

  // Starts the arrivals: the first board of each port comes at once. Boards
  // present at start are there from the shift's making. Later calls do nothing.
  void Begin();

  // Blocks until the shift is over or `limit` passed; true when it is over.
  bool WaitUntilOver(std::chrono::milliseconds limit) const;
  bool over() const;

  ShiftTally Tally() const;
  // In order of first plug, present-at-start boards first; empty without
  // keepBoardResults.
  std::vector<ShiftBoardResult> Results() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread scheduler_;
};

// "SIM-S00001" for board 1 of a shift, "SIM-P0001" for the first board
// present at start, "SIM-W00001" for the first board swapped in.
std::string ShiftSerial(std::uint32_t board);
std::string PresentSerial(std::uint32_t board);
std::string SwappedInSerial(std::uint32_t board);

}  // namespace tzv
