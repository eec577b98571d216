#include "cli/station_view.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/console_output.h"
#include "cli/flash_run.h"
#include "cli/image_check.h"
#include "station/marks_file.h"
#include "station/patch_values.h"
#include "station/shift_records.h"
#include "station/station_engine.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/sha256.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

using station::PortLine;
using station::PortState;

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` in at most `width` bytes, cut where a character starts, with no
// control character to move the cursor and no trailing blank. Bytes, not
// characters, are counted: a character never takes more columns than bytes.
std::string Fit(std::string_view text, std::size_t width) {
  std::string fitted;
  fitted.reserve(std::min(text.size(), width));
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    fitted += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (fitted.size() > width) {
    std::size_t cut = width;
    while (cut > 0 && Continues(fitted[cut])) --cut;
    fitted.resize(cut);
  }
  while (!fitted.empty() && fitted.back() == ' ') fitted.pop_back();
  return fitted;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Percent(const PortLine& port) {
  return std::to_string(station::WrittenPercent(port)) + "%";
}

// The port's line as the station describes it, its port padded so that
// the states of ports of different widths start in one column.
std::string FullLine(const PortLine& port, std::size_t portWidth) {
  const std::string described = station::DescribePort(port);
  std::string_view rest(described);
  if (rest.starts_with(port.port)) rest.remove_prefix(port.port.size());
  return Padded(port.port, portWidth) + std::string(rest);
}

// What the operator must do first, then the board's serial and the rest.
std::string ShortLine(const PortLine& port, std::size_t portWidth) {
  std::string what;
  std::string detail;
  const auto add = [&detail](const std::string& part) {
    if (part.empty()) return;
    if (!detail.empty()) detail += ", ";
    detail += part;
  };
  const std::string attempt =
      port.attempt > 1 ? "attempt " + std::to_string(port.attempt) : std::string();
  switch (port.state) {
    case PortState::Waiting:
      if (port.needsLabel) {
        what = "scan its label";
        add(port.serial);
        break;
      }
      what = "waiting";
      if (!port.last.empty()) add("last: " + port.last);
      break;
    case PortState::PresentAtStart:
      what = "present: unplug, plug back";
      add(port.serial);
      break;
    case PortState::Writing:
      what = "writing " + Percent(port);
      add(port.serial);
      add(attempt);
      break;
    case PortState::Passed:
      what = "passed: unplug it";
      add(port.serial);
      add(OneDecimal(port.seconds) + " s");
      break;
    case PortState::Failed:
      what = port.reason.empty() ? std::string("failed") : "failed: " + port.reason;
      add(port.serial);
      add(attempt);
      break;
    case PortState::Interrupted:
      what = "interrupted: write it again";
      add(port.serial);
      add(attempt);
      break;
  }
  return Padded(port.port, portWidth) + "  " + what + (detail.empty() ? "" : "  " + detail);
}

enum class StateWords { Full, Short, Character };

// Wide enough for every state of the kind, so that cells keep their place
// as a write's percent grows.
std::size_t StateWidth(StateWords words) {
  switch (words) {
    case StateWords::Full:
      return 7;  // "present", "waiting"
    case StateWords::Short:
      return 4;  // "pass", "100%"
    case StateWords::Character:
      return 1;
  }
  return 1;
}

std::string State(const PortLine& port, StateWords words) {
  switch (port.state) {
    case PortState::Waiting:
      return words == StateWords::Full ? "waiting" : words == StateWords::Short ? "wait" : ".";
    case PortState::PresentAtStart:
      return words == StateWords::Full ? "present" : words == StateWords::Short ? "pres" : "p";
    case PortState::Writing:
      return words == StateWords::Character
                 ? std::to_string(std::min(station::WrittenPercent(port), 99u) / 10)
                 : Percent(port);
    case PortState::Passed:
      return words == StateWords::Full ? "passed" : words == StateWords::Short ? "pass" : "+";
    case PortState::Failed:
      return words == StateWords::Full ? "FAILED" : words == StateWords::Short ? "FAIL" : "F";
    case PortState::Interrupted:
      return words == StateWords::Full ? "stopped" : words == StateWords::Short ? "stop" : "s";
  }
  return "?";
}

// An ASCII letter or digit, whatever the locale (and without the C
// library's classification, which the Windows XP import rule leaves out).
bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ports without the beginning all of them share, up to a separator
// ("sim-1", "sim-10" to "1", "10"); none when there is no such beginning.
std::optional<std::vector<std::string>> ShortLabels(const std::vector<PortLine>& ports) {
  if (ports.empty()) return std::nullopt;
  std::size_t common = ports.front().port.size();
  for (const PortLine& port : ports) {
    std::size_t same = 0;
    while (same < common && same < port.port.size() && port.port[same] == ports.front().port[same])
      ++same;
    common = same;
  }
  const std::string& first = ports.front().port;
  while (common > 0 && IsLetterOrDigit(first[common - 1])) --common;
  if (common == 0) return std::nullopt;
  std::vector<std::string> labels;
  for (const PortLine& port : ports) {
    if (port.port.size() <= common) return std::nullopt;
    labels.push_back(port.port.substr(common));
  }
  return labels;
}

struct CellStyle {
  bool shortLabels;
  StateWords words;
  std::size_t gap;  // blanks between cells
};

// The ports in cells of one width, as many to a line as `width` takes, in
// at most `maxLines` lines; none when they do not fit, unless `cut`, which
// keeps the lines that fit.
std::optional<std::vector<std::string>> Cells(const std::vector<PortLine>& ports,
                                              const std::vector<std::string>& labels,
                                              StateWords words, std::size_t gap, std::size_t width,
                                              std::size_t maxLines, bool cut) {
  std::size_t labelWidth = 0;
  for (const std::string& label : labels) labelWidth = std::max(labelWidth, label.size());
  const std::size_t cellWidth = labelWidth + 1 + StateWidth(words);
  const std::size_t perLine = cellWidth > width ? 1 : 1 + (width - cellWidth) / (cellWidth + gap);
  const std::size_t lineCount = (ports.size() + perLine - 1) / perLine;
  if (!cut && (cellWidth > width || lineCount > maxLines)) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t first = 0; first < ports.size() && lines.size() < maxLines; first += perLine) {
    std::string line;
    for (std::size_t i = first; i < std::min(first + perLine, ports.size()); ++i) {
      if (i > first) line.append(gap, ' ');
      line += Padded(Padded(labels[i], labelWidth) + ' ' + State(ports[i], words), cellWidth);
    }
    lines.push_back(Fit(line, width));
  }
  return lines;
}

}  // namespace

std::size_t TerminalWidth(const std::string& line) {
  return static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return !Continues(c); }));
}

std::vector<std::string> StationBlock(const std::vector<PortLine>& ports, const std::string& tally,
                                      TerminalSize size) {
  const std::size_t columns = size.columns == 0 ? 80 : size.columns;
  // One column left free: a line that fills the last one makes some terminals wrap.
  const std::size_t width = std::max<std::size_t>(columns, 2) - 1;
  // The row below the block is where the cursor waits.
  const std::size_t maxLines = size.rows == 0 ? SIZE_MAX : size.rows - 1;
  if (maxLines == 0) return {};
  const std::size_t portLines = maxLines - 1;

  std::vector<std::string> lines;
  if (ports.size() <= portLines) {
    std::size_t portWidth = 0;
    for (const PortLine& port : ports) portWidth = std::max(portWidth, port.port.size());
    for (const PortLine& port : ports) {
      std::string line = FullLine(port, portWidth);
      if (line.size() > width) line = ShortLine(port, portWidth);
      lines.push_back(Fit(line, width));
    }
  } else {
    std::vector<std::string> names;
    for (const PortLine& port : ports) names.push_back(port.port);
    const std::optional<std::vector<std::string>> shortened = ShortLabels(ports);
    const std::vector<std::string>& labels = shortened ? *shortened : names;
    static constexpr CellStyle kStyles[] = {
        {false, StateWords::Full, 2},     {false, StateWords::Short, 2},
        {true, StateWords::Full, 2},      {true, StateWords::Short, 2},
        {true, StateWords::Short, 1},     {false, StateWords::Character, 1},
        {true, StateWords::Character, 1},
    };
    std::optional<std::vector<std::string>> cells;
    for (const CellStyle& style : kStyles) {
      cells = Cells(ports, style.shortLabels ? labels : names, style.words, style.gap, width,
                    portLines, false);
      if (cells) break;
    }
    if (!cells) cells = Cells(ports, labels, StateWords::Character, 1, width, portLines, true);
    lines = std::move(*cells);
  }
  lines.push_back(Fit(tally, width));
  return lines;
}

std::string StationScreen::Draw(const std::vector<station::PortLine>& ports,
                                const std::string& tally, TerminalSize size) {
  std::vector<std::string> lines = StationBlock(ports, tally, size);
  // Lines that fit the new size were not rewrapped by it: nothing to redo.
  if (lines == shown_) {
    size_ = size;
    return {};
  }
  std::string text = Erase(size) + Lines(lines);
  shown_ = std::move(lines);
  size_ = size;
  return text;
}

std::string StationScreen::Message(std::string_view text) {
  if (text.empty()) return {};
  std::string message = Erase(size_);
  if (!shown_.empty()) message += "\033[J";
  message += text;
  if (message.back() != '\n') message += '\n';
  if (!shown_.empty()) message += Lines(shown_);
  return message;
}

std::string StationScreen::Erase(TerminalSize size) const {
  if (shown_.empty()) return {};
  // A terminal that rewraps its lines when it narrows (most do) makes a line
  // drawn wider than it now is take several rows; moving up by the count of
  // lines would leave the block's top behind as a copy.
  const std::size_t columns = size.columns == 0 ? 80 : size.columns;
  std::size_t rows = 0;
  for (const std::string& line : shown_) {
    const std::size_t width = TerminalWidth(line);
    rows += width == 0 ? 1 : (width + columns - 1) / columns;
  }
  return "\033[" + std::to_string(rows) + "F";
}

std::string StationScreen::Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\033[K\n";
  // Whatever was drawn below, when there are fewer lines now.
  return text + "\033[J";
}

namespace {

// The most a values file may hold: a million values of a few dozen bytes.
constexpr std::uint64_t kMaxValuesFile = 64ull << 20;

}  // namespace

bool PrepareValues(const CliOptions& options, const ImageBytes& image, PreparedValues& prepared,
                   std::string& error) {
  prepared = {};
  if (!options.patchOffset) return true;
  const bool counter = options.patchCounter.has_value();
  const std::string marksPath = counter ? options.log + ".counter" : options.patchValues + ".used";
  prepared.marksName = ShownImagePath(marksPath);
  std::vector<std::string> lines;
  if (!counter) {
    std::string reason;
    const ImageBytes contents = ReadImageIntoMemory(options.patchValues, kMaxValuesFile, reason);
    if (!contents) {
      error = "cannot read --patch-values " + ShownImagePath(options.patchValues) + ": " + reason;
      return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
    if (!station::ParseValueLines(text, options.patchText, lines, reason)) {
      error = "--patch-values " + ShownImagePath(options.patchValues) + ": " + reason;
      return false;
    }
  }
  std::optional<std::vector<std::uint8_t>> expect;
  if (!options.patchExpect.empty()) expect = station::HexBytes(options.patchExpect);
  const std::size_t width =
      counter ? station::CounterValue(options.patchCounterLe ? station::CounterForm::Le32
                                                             : station::CounterForm::Decimal,
                                      0, options.patchCounterWidth)
                    .bytes.size()
              : station::ListValue(lines.front(), options.patchText).bytes.size();
  const std::string refusal = station::PatchRefusal(*image, *options.patchOffset, width, expect);
  if (!refusal.empty()) {
    error = "--patch-offset " + std::to_string(*options.patchOffset) + ": " + refusal;
    return false;
  }
  std::string reason;
  std::unique_ptr<station::MarksFile> marks = station::MarksFile::Open(marksPath, reason);
  if (!marks) {
    error = "cannot open " + prepared.marksName + ", where taken values are marked: " + reason;
    return false;
  }
  prepared.offset = *options.patchOffset;
  prepared.source =
      counter
          ? station::ValueSource::Counter(
                options.patchCounterLe ? station::CounterForm::Le32 : station::CounterForm::Decimal,
                *options.patchCounter, options.patchCounterWidth, std::move(marks))
          : station::ValueSource::FromList(std::move(lines), options.patchText, std::move(marks));
  return true;
}

struct LabelInput::Shared {
  std::mutex mutex;
  EventQueue* events = nullptr;  // null once the station is over
  std::size_t run = 0;
};

ScannedLabel ParseLabelLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ScannedLabel scanned;
  const std::size_t space = line.find(' ');
  if (line.size() > 1 && line.front() == '@' && space != std::string::npos && space > 1) {
    scanned.port = line.substr(1, space - 1);
    scanned.label = line.substr(space + 1);
  } else {
    scanned.label = std::move(line);
  }
  return scanned;
}

LabelInput::LabelInput(EventQueue& events, std::size_t run, std::istream& input)
    : shared_(std::make_shared<Shared>()) {
  shared_->events = &events;
  shared_->run = run;
  std::istream& from = input;
  // A read would flush the stream it is tied to (std::cout) from the
  // reading thread, while the station's own thread writes to it.
  from.tie(nullptr);
  std::thread([shared = shared_, &from] {
    std::string line;
    while (std::getline(from, line)) {
      std::lock_guard lock(shared->mutex);
      if (!shared->events) return;
      shared->events->PostLog(shared->run, line);
    }
  }).detach();
}

LabelInput::~LabelInput() {
  std::lock_guard lock(shared_->mutex);
  shared_->events = nullptr;
}

namespace {

// The count as the screen's last line: in full with the hint while that
// fits, else shorter, never cut in the middle of a figure.
std::string TallyLine(const station::TallyFigures& figures, bool last, TerminalSize size) {
  const std::string full = station::DescribeTally(figures);
  std::vector<std::string> forms;
  if (!last) forms.push_back(full + "   (Ctrl+C ends the station)");
  forms.push_back(full);
  station::TallyFigures shorter = figures;
  shorter.attempts = 0;
  shorter.firstJudged = 0;
  forms.push_back(station::DescribeTally(shorter));
  for (const std::string& form : forms) {
    if (TerminalWidth(form) < size.columns) return form;
  }
  return forms.back();
}

}  // namespace

TerminalStation::TerminalStation(RunContext& c, ImageFacts image)
    : c_(c), image_(std::move(image)) {
  c_.report.SetSeveralDevices(true);
  c_.report.SetPortLabels(true);
  screen_ =
      c_.platform.errIsTerminal && !c_.options.json && c_.options.verbosity == Verbosity::Normal;
  // On one terminal the screen says it all; log lines would scroll it away.
  quietLog_ = screen_ && c_.platform.outIsTerminal;
}

void TerminalStation::Present(const HidDeviceInfo& device) {
  if (!quietLog_) c_.report.Present(device);
}

void TerminalStation::Started(const HidDeviceInfo& device) {
  c_.report.Device(device);
}

void TerminalStation::Log(const HidDeviceInfo& device, const std::string& text) {
  if (!quietLog_) c_.report.Log(&device, text);
}

void TerminalStation::Progress(const HidDeviceInfo& device, std::uint32_t position,
                               std::uint32_t total) {
  c_.report.Progress(device, position, total);
}

void TerminalStation::Result(const HidDeviceInfo& device, const station::BoardResult& result) {
  c_.report.Result(&device, result.status, ExitFor(result.status), image_, result.seconds,
                   &result.record);
}

void TerminalStation::Message(const station::OperatorMessage& message) {
  const std::string text = message.kind == station::OperatorMessage::Interrupted
                               ? std::string("tzv-flash: interrupted\n")
                               : "tzv-flash: station: " + message.text + '\n';
  c_.output.Err(screen_ ? screenText_.Message(text) : text);
}

void TerminalStation::Changed(const std::vector<station::PortLine>& ports,
                              const station::TallyFigures& tally) {
  Draw(ports, tally, false);
  if (screen_) return;
  // Once per board that waits: its port's line says so.
  for (const station::PortLine& line : ports) {
    if (!line.needsLabel) {
      toldLabel_.erase(line.port);
    } else if (toldLabel_.insert(line.port).second) {
      c_.output.Err("tzv-flash: station: " + station::DescribePort(line) + '\n');
    }
  }
}

void TerminalStation::Draw(const std::vector<station::PortLine>& ports,
                           const station::TallyFigures& tally, bool last) {
  if (!screen_) return;
  const TerminalSize size = Terminal();
  const std::string text = screenText_.Draw(ports, TallyLine(tally, last, size), size);
  if (!text.empty()) c_.output.Err(text);
}

TerminalSize TerminalStation::Terminal() const {
  TerminalSize size;
  if (c_.platform.terminalColumns) size.columns = c_.platform.terminalColumns();
  if (size.columns == 0) size.columns = 80;
  if (c_.platform.terminalRows) size.rows = c_.platform.terminalRows();
  return size;
}

namespace {

// The queue's run number of the lines of standard input: labels scanned.
constexpr std::size_t kLabelLines = station::StationEngine::kNotices - 1;

// The most an image kept in memory for a shift may hold.
constexpr std::uint64_t kMaxKeptImage = 1ull << 30;

// The bytes the whole shift writes, read once; refused (its lines written)
// when they cannot be read or are not the bytes just looked at.
std::optional<int> KeepImage(RunContext& c, const ImageFacts& image, ImageBytes& bytes) {
  std::string reason;
  bytes = ReadImageIntoMemory(c.options.image, kMaxKeptImage, reason);
  if (bytes) {
    Sha256 hash;
    hash.Update(*bytes);
    if (hash.HexDigest() == image.sha256) return std::nullopt;
    reason = "it changed while it was being read";
  }
  ImageFacts refused = image;
  refused.verdict = ImageVerdict::Refused;
  refused.reason = reason;
  for (const std::string& line :
       ImageRefusalLines(c.options.target, c.options.image, reason, false))
    c.report.Log(nullptr, line);
  c.report.Log(nullptr, log_line::kAbort);
  c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, refused, 0);
  return kExitUsage;
}

}  // namespace

station::EngineSettings::Labels EngineLabels(CliOptions::Labels labels) {
  switch (labels) {
    case CliOptions::Labels::None:
      break;
    case CliOptions::Labels::Scan:
      return station::EngineSettings::Labels::Scanned;
    case CliOptions::Labels::Required:
      return station::EngineSettings::Labels::Required;
  }
  return station::EngineSettings::Labels::None;
}

int RunStation(RunContext& c) {
  const Clock::time_point start = Clock::now();
  // Every end of a station, its refusals too, ends with its summary.
  const auto refused = [&](int status, std::string reason) {
    StationSummary summary;
    summary.exitStatus = status;
    summary.refusal = std::move(reason);
    summary.seconds = SecondsSince(start);
    c.report.Station(summary);
    return status;
  };
  ImageFacts image;
  if (LookAtImage(c, image)) return refused(kExitUsage, "the image was refused");
  ImageBytes bytes;
  if (KeepImage(c, image, bytes)) return refused(kExitUsage, "the image was refused");
  // Where the values go is checked before anything is opened for writing.
  PreparedValues values;
  std::string valuesError;
  if (!PrepareValues(c.options, bytes, values, valuesError)) {
    c.output.Err("tzv-flash: " + valuesError + '\n');
    return refused(kExitUsage, valuesError);
  }
  if (!c.options.simSave.empty()) {
    std::error_code made;
    std::filesystem::create_directories(PathFromSystemText(c.options.simSave), made);
    if (!std::filesystem::is_directory(PathFromSystemText(c.options.simSave), made)) {
      const std::string text =
          "--sim-save " + c.options.simSave + " is no folder to save boards in";
      c.output.Err("tzv-flash: " + text + '\n');
      return refused(kExitUsage, text);
    }
  }
  if (c.options.verbosity != Verbosity::Quiet)
    c.output.Err("tzv-flash: station: " +
                 std::string(c.options.target == TargetLoader ? "boot loader" : "application") +
                 ' ' + ShownImagePath(c.options.image) + ", " + std::to_string(image.bytes) +
                 " bytes, sha256 " + image.sha256 + "\n");

  // A port that no hub has (a slip of the pen, another machine's name) is
  // named, not silently waited on for a whole shift.
  const std::vector<std::string> missing = PortsNoHubHas(c.backend, c.options.ports);
  if (!missing.empty()) {
    const std::string text = NoSuchPortsText(missing);
    c.output.Err("tzv-flash: " + text + '\n');
    c.report.Warning(text);
  }

  const std::string host = c.platform.hostName ? c.platform.hostName() : std::string();
  station::EngineSettings settings;
  station::ShiftRecords records;
  std::string error;
  // Virtual boards stay out of the journal, where a factory counts real ones.
  if (!station::OpenShiftRecords(
          c.options.log, ShownImagePath(c.options.log), host, c.platform.openAttemptLog,
          c.options.simulate ? nullptr : c.platform.openJournal, records, error)) {
    c.output.Err("tzv-flash: " + error + '\n');
    return refused(kExitUsage, error);
  }
  for (const std::string& note : records.notes) c.output.Err("tzv-flash: station: " + note + '\n');
  settings.logFile = std::move(records.logFile);
  settings.journal = std::move(records.journal);
  settings.past = std::move(records.past);
  c.reachedDevice = true;
  const std::string& path = c.options.image;
  settings.kind = c.options.target;
  settings.imagePath = path;
  // The records are UTF-8; Windows gives its text in the ANSI code page.
  settings.imageName = SystemTextToUtf8(path.substr(path.find_last_of("/\\") + 1));
  settings.imageBytes = image.bytes;
  settings.imageSha256 = image.sha256;
  settings.bytes = std::move(bytes);
  settings.ports = c.options.ports;
  settings.count = c.options.count;
  settings.timeout = c.options.timeout;
  settings.host = host;
  settings.logName = ShownImagePath(c.options.log);
  settings.toUtf8 = [](const std::string& text) { return SystemTextToUtf8(text); };
  settings.values = std::move(values.source);
  settings.patchOffset = values.offset;
  settings.valuesName = values.marksName;
  settings.labels = EngineLabels(c.options.labels);
  TerminalStation terminal(c, image);
  station::StationEngine engine(std::move(settings), c.backend, c.events, terminal,
                                [] { return Clock::now(); });
  engine.Begin();
  // Labels come as lines of standard input, through the queue.
  std::optional<LabelInput> labels;
  if (c.options.labels != CliOptions::Labels::None && c.platform.in)
    labels.emplace(c.events, kLabelLines, *c.platform.in);
  if (c.beginArrivals) c.beginArrivals();
  Clock::time_point nextTick = Clock::now() + kStationTick;
  while (!engine.done()) {
    const std::optional<EventQueue::Event> event = c.events.Wait(nextTick);
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      nextTick = now + kStationTick;
      if (c.arrivalsOver && engine.idle() && c.arrivalsOver()) engine.Stop();
      engine.Tick(now);
    }
    if (event && event->kind == EventQueue::Event::Log && event->run == kLabelLines) {
      const ScannedLabel scanned = ParseLabelLine(event->text);
      engine.ScanLabel(scanned.label, scanned.port);
      continue;
    }
    if (event) engine.Handle(*event);
  }
  engine.End();
  labels.reset();
  terminal.Draw(engine.ports(), engine.figures(), true);
  StationSummary summary;
  summary.figures = engine.figures();
  summary.exitStatus = engine.exitStatus();
  summary.seconds = SecondsSince(start);
  if (engine.countReached()) {
    summary.count = c.options.count;
    summary.passedAfterCount = summary.figures.passed - c.options.count;
  }
  if (!c.options.json && c.options.verbosity != Verbosity::Quiet) {
    // The screen's last lines hold the tally already.
    if (!terminal.screen())
      c.output.Err("tzv-flash: station: " + station::DescribeTally(summary.figures) + '\n');
    if (engine.countReached())
      c.output.Err("tzv-flash: station: " + DescribeCountReached(summary) + '\n');
  }
  if (c.shiftSaveFailed && c.shiftSaveFailed->load()) {
    c.output.Err("tzv-flash: cannot write every board's file in " + c.options.simSave + '\n');
    if (summary.exitStatus == kExitSuccess) summary.exitStatus = kExitUsage;
  }
  c.report.Station(summary);
  return summary.exitStatus;
}

}  // namespace tzv::cli
