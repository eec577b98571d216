// The outputs of a run: the two streams (ConsoleOutput), the progress bar,
// JSON lines, the text of a system's error, and the refusal of output files
// that would be one another or the image.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "cli/interruption.h"

namespace tzv::cli {

// Everything tzv-flash prints: lines on standard output, notes and the
// progress bar on standard error. Each stream has a writer thread of its own,
// so that no other thread ever waits for a terminal or a pipe: an update goes
// on, and an interrupt is heard, while a `| tee` hangs, and a standard error
// that nobody reads holds neither standard output nor the end. Lines keep the
// order they were made in across the two streams while both are read. The bar
// is cleared before any other output. A standard output that is closed or
// fails (a full disk, a reader that went away) is reported once on standard
// error and stops nothing.
//
// Nor does what waits unwritten grow without end: once more than
// kOutBacklog bytes of standard output wait (a pipe nobody reads through a
// long station shift), its further lines (the boards' events and results,
// log lines: any but the last) are left out, whole, until less than half of
// that waits; then, or at Flush if that is sooner, a line on standard error
// says how many were left out. A script reading standard output sees only whole lines, and a
// gap in them, never half a JSON line; the line given to OutLast (the run's
// last, its summary) is never left out. -v's report lines are bounded the
// same way (see Trace).

class ConsoleOutput {
 public:
  // `interruption`, once it happened, bounds every wait for the writer
  // from when it did (see Flush).
  // Made after the signal watch: the writer thread starts with the
  // signals blocked, so none is delivered to it.
  ConsoleOutput(std::ostream& out, std::ostream& err, const Interruption* interruption = nullptr);
  // Writes what is queued (see Flush); a writer stuck after an interrupt is
  // let go, and the streams must then outlive the process's end.
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  // Bytes of standard output waiting beyond which its lines are left out.
  static constexpr std::size_t kOutBacklog = std::size_t{4} << 20;

  // Standard output and standard error; from any thread, never waiting.
  // Text that ends in the middle of a line has the rest of that line follow
  // it: a line left out is left out whole.
  void Out(std::string text);
  // Standard output's last line, queued even while lines are left out.
  void OutLast(std::string text);
  void Err(std::string text);
  // -v's report lines on standard error: while much is still unwritten (a
  // stalled terminal), further ones are left out and counted, not queued.
  void Trace(std::string text);
  // Draws `line` as the bar (an empty line clears it).
  void Bar(const std::string& line);
  void ClearBar();

  // Waits until everything queued so far is written. Once `interruption`
  // happened, waits at most about a second from then; a standard error held in a
  // write for a second is not waited for. False when it gave up.
  bool Flush();

  // True once a write to standard output failed (Flush first to know all).
  bool outFailed() const;
  // The bytes of standard output queued and not yet written, the write
  // under way included.
  std::size_t outQueuedBytes() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  const Interruption* const interruption_;
  std::thread outWriter_;
  std::thread errWriter_;
};

// Log text as terminal lines: each "\r\n" becomes a line end.
std::string ToTerminalLines(const std::string& text);

// The progress bar of tzv-flash, drawn on a terminal's standard error.

// One line of the bar, without line end: "[=====>     ]  45%  12/26 blocks".
std::string ProgressLine(std::uint32_t position, std::uint32_t total, std::size_t width = 40);

// The bar fitted to a terminal of `columns` columns, the last one left free
// (writing into it wraps the line on some terminals): narrower bars, then the
// figures alone, then the percentage alone, then nothing.
std::string FittedProgressLine(std::uint32_t position, std::uint32_t total, std::size_t columns);

// One JSON object on one line, built field by field, for --json.

// `text` (the system's narrow text: see SystemTextToUtf8) as a JSON string,
// quotes included. Bytes that are not valid UTF-8 even then become U+FFFD,
// so the line stays valid JSON whatever a path holds.
std::string JsonString(std::string_view text);

class JsonLine {
 public:
  JsonLine& Field(std::string_view name, std::string_view text);
  JsonLine& Field(std::string_view name, const std::string& text) {
    return Field(name, std::string_view(text));
  }
  JsonLine& Field(std::string_view name, const char* text) {
    return Field(name, std::string_view(text));
  }
  // An empty optional is written as null.
  JsonLine& Field(std::string_view name, const std::optional<std::string>& text);
  JsonLine& Field(std::string_view name, std::uint64_t number);
  JsonLine& Field(std::string_view name, int number);
  JsonLine& Null(std::string_view name);
  JsonLine& Seconds(std::string_view name, double seconds);
  // A number rounded to `decimals` places (a percentage: 1).
  JsonLine& Decimal(std::string_view name, double value, int decimals);
  // An array of objects.
  JsonLine& Objects(std::string_view name, const std::vector<JsonLine>& objects);

  // The object with its line end.
  std::string Line() const;

 private:
  nlohmann::ordered_json& At(std::string_view name);
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

// The files tzv-flash writes are never what it reads nor where its own lines
// go: a --record or --sim-save that is the image (by any name: a symlink, a
// hard link), the replayed recording, the other output, or standard output or
// error is refused before anything is opened for writing.

// The reason to refuse the run (one line, without "tzv-flash: " and line
// end), or none.
std::optional<std::string> OutputRefusal(const CliOptions& options);

// True when `output` is the image file itself (for the files --sim-save
// names only once the devices are known).
bool IsTheImage(const std::string& output, const std::string& image);

// The system's narrow text (paths, argv) as UTF-8, for what must be UTF-8
// (JSON). On Linux it already is, or is left for the JSON writer to mend; on
// Windows it is ANSI text and is converted through the ANSI code page, the
// one in which the program opened the file it names.

std::string SystemTextToUtf8(std::string_view text);

}  // namespace tzv::cli
