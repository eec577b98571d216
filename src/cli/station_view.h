// A station on a terminal (--station): the run itself, its screen laid out
// and drawn, each board's own value (--values) and the labels scanned on
// standard input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/flash_command.h"
#include "station/station_engine.h"
#include "station/station_ports.h"
#include "station/value_source.h"
#include "update/event_queue.h"
#include "update/memory_image.h"

namespace tzv::cli {

// How a station's ports and count are laid out on a terminal of a given size:
// which lines, not how they get there (see StationScreen).

struct TerminalSize {
  std::size_t columns = 80;  // 0 is taken as 80
  std::size_t rows = 0;      // 0: unknown, then no limit on the block's height
  bool operator==(const TerminalSize&) const = default;
};

// The lines for `ports` and then `tally`, each shorter than `size.columns`,
// and at most `size.rows` - 1 of them. While they fit, a line per port, its
// state in full or, when that is too wide, what the operator must do first
// and the serial and seconds after it. Else several ports to a line in
// aligned cells ("sim-3 passed  sim-4 47%"), shorter ones as the terminal
// needs: short states ("pass", "FAIL", "pres", "wait"), then the ports'
// common beginning left out ("3 pass" for "sim-3"), then one character for
// a state ("+" passed, "F" failed, "p" present at start, "." waiting, the
// tens digit of a write's percent). Only when even those do not fit are the
// last ports' cells left out; the count is always the last line.
std::vector<std::string> StationBlock(const std::vector<station::PortLine>& ports,
                                      const std::string& tally, TerminalSize size);

// The columns `line` takes on a terminal: its characters, not its bytes.
std::size_t TerminalWidth(const std::string& line);

// A station's lines on the operator's terminal: one per port and the running
// count, redrawn in place over the ones drawn before.

class StationScreen {
 public:
  // The text that replaces the block drawn last with one showing `ports` and
  // `tally` (the last line, always there); empty when nothing changed.
  // Every port stays visible: a line each while they fit, else several to a
  // line, as short as the terminal needs. No line reaches the last column, so
  // none wraps, and the block is at most `size.rows` - 1 lines, so that
  // moving back up over it never hits the top of the screen. After a shrink,
  // the lines drawn before are counted as the terminal rewrapped them.
  std::string Draw(const std::vector<station::PortLine>& ports, const std::string& tally,
                   TerminalSize size);

  // The text that puts `text` (one or more lines) where the block is and the
  // block again below it: what is printed while the block is up stays in the
  // scroll-back above it instead of being drawn over. At the size of the
  // last Draw; plain `text` before any.
  std::string Message(std::string_view text);

 private:
  // Up to the first line of the block, at its start, as the terminal of
  // `size` now shows it.
  std::string Erase(TerminalSize size) const;
  static std::string Lines(const std::vector<std::string>& lines);

  std::vector<std::string> shown_;  // the block on the screen, as drawn
  TerminalSize size_;               // the one the block was drawn for
};

// The per-board values the options name (--patch-*), made ready for a run:
// the values read and checked, their marks opened, the image's place for
// them checked against its bytes.

struct PreparedValues {
  std::unique_ptr<station::ValueSource> source;  // null: the options give no values
  std::uint64_t offset = 0;
  std::string marksName;  // the marks file as the operator's lines name it
};

// False with one line in `error` (no line end) when the values cannot be
// read, their marks cannot be opened, or a value would not go where it is
// to go in `image` (outside it, or not on the --patch-expect bytes).
bool PrepareValues(const CliOptions& options, const ImageBytes& image, PreparedValues& prepared,
                   std::string& error);

// --labels as the station's engine takes it.
station::EngineSettings::Labels EngineLabels(CliOptions::Labels labels);

// Labels scanned with a barcode reader, which types each as a line and
// Enter: standard input's lines, read on a thread of their own and posted
// to the station's queue as log lines of one run number.

struct ScannedLabel {
  std::string label;
  std::string port;  // empty: the next board, wherever it is
};

// A line as scanned: "LABEL", or "@PORT LABEL" for the board on PORT. A
// line end's "\r" is dropped.
ScannedLabel ParseLabelLine(std::string line);

class LabelInput {
 public:
  // Reads `input` (standard input by default) until its end.
  LabelInput(EventQueue& events, std::size_t run, std::istream& input);
  // No line is posted once this returns. A read that waits for a line is
  // left to the end of the program: nothing can cut it short.
  ~LabelInput();
  LabelInput(const LabelInput&) = delete;
  LabelInput& operator=(const LabelInput&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The station on the operator's terminal: what the engine tells becomes the
// report's lines and JSON events, and the screen of its ports and count.

// The screen and the progress: at most this often.
inline constexpr auto kStationTick = std::chrono::milliseconds(100);

class TerminalStation : public station::StationListener {
 public:
  TerminalStation(RunContext& c, ImageFacts image);

  void Present(const HidDeviceInfo& device) override;
  void Started(const HidDeviceInfo& device) override;
  void Log(const HidDeviceInfo& device, const std::string& text) override;
  void Progress(const HidDeviceInfo& device, std::uint32_t position, std::uint32_t total) override;
  void Result(const HidDeviceInfo& device, const station::BoardResult& result) override;
  // A line on standard error while the station runs: above the screen's
  // block, which is drawn again below it, never over it.
  void Message(const station::OperatorMessage& message) override;
  void Changed(const std::vector<station::PortLine>& ports,
               const station::TallyFigures& tally) override;

  // The screen, when there is one; `last`: the station's end, without the hint.
  void Draw(const std::vector<station::PortLine>& ports, const station::TallyFigures& tally,
            bool last);
  bool screen() const { return screen_; }

 private:
  TerminalSize Terminal() const;

  RunContext& c_;
  const ImageFacts image_;
  StationScreen screenText_;
  // Without a screen, the ports whose board was told to wait for its label.
  std::set<std::string> toldLabel_;
  bool screen_ = false;
  bool quietLog_ = false;
};

// --station: each board written once as it is plugged in, known by its USB
// port, left alone until it is unplugged; every attempt kept in the log file
// and the journal, and shown on the operator's terminal.

// The exit status: 0 when every board's last attempt passed, 1 when one did
// not (or the log could not be kept), 2 when the image or the log is refused
// at the start.
int RunStation(RunContext& c);

}  // namespace tzv::cli
