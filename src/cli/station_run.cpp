#include "cli/station_run.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_choice.h"
#include "cli/image_first_look.h"
#include "cli/label_input.h"
#include "cli/station_terminal.h"
#include "cli/station_values.h"
#include "cli/system_text.h"
#include "station/shift_records.h"
#include "station/station_engine.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/sha256.h"
#include "update/system_path.h"

namespace tzv::cli {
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
  refused.usable = false;
  refused.reason = reason;
  for (const std::string& line :
       ImageRefusalLines(c.options.target, c.options.image, reason, false))
    c.report.Log(nullptr, line);
  c.report.Log(nullptr, log_line::kAbort);
  c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, refused, 0);
  return kExitUsage;
}

}  // namespace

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

  const std::string host = c.console.hostName ? c.console.hostName() : std::string();
  station::EngineSettings settings;
  station::ShiftRecords records;
  std::string error;
  // Virtual boards stay out of the journal, where a factory counts real ones.
  if (!station::OpenShiftRecords(
          c.options.log, ShownImagePath(c.options.log), host, c.console.openAttemptLog,
          c.options.simulate ? nullptr : c.console.openJournal, records, error)) {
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
  settings.labels = c.options.labels != CliOptions::Labels::None;
  settings.labelsRequired = c.options.labels == CliOptions::Labels::Required;
  TerminalStation terminal(c, image);
  station::StationEngine engine(std::move(settings), c.backend, c.events, terminal,
                                [] { return Clock::now(); });
  engine.Begin();
  // Labels come as lines of standard input, through the queue.
  std::optional<LabelInput> labels;
  if (c.options.labels != CliOptions::Labels::None && c.console.in)
    labels.emplace(c.events, kLabelLines, *c.console.in);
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
    if (event && event->kind == EventQueue::Event::Log && event->device == kLabelLines) {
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
