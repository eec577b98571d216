// The write, from the options to each device's result: the image looked at
// (LookAtImage), the devices chosen or waited for (Choose) or the lines of no
// choice (NoChoice), then the image written into every chosen device at once
// (WriteDevices). --info and --list choose their devices here too.

#include "cli/flash_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/console_output.h"
#include "cli/flash_command.h"
#include "cli/image_check.h"
#include "cli/output_files.h"
#include "cli/run_backend.h"
#include "cli/station_view.h"
#include "link/device_link.h"
#include "link/link_events.h"
#include "protocol/update_protocol.h"
#include "station/patch_values.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/several_updates.h"
#include "update/sha256.h"
#include "update/system_path.h"

namespace tzv::cli {
namespace {

// The most an image patched in memory may hold.
constexpr std::uint64_t kMaxPatchedImage = 1ull << 30;

// The device's own value in the image's bytes, marked taken before the
// device sees a command; false, its line written, when there is none.
bool OwnValue(RunContext& c, const ImageFacts& image, const HidDeviceInfo& device,
              ImageBytes& bytes) {
  std::string error;
  ImageBytes base = ReadImageIntoMemory(c.options.image, kMaxPatchedImage, error);
  if (base) {
    Sha256 hash;
    hash.Update(*base);
    if (hash.HexDigest() != image.sha256) base.reset(), error = "it changed while it was read";
  }
  if (!base) {
    c.output.Err("tzv-flash: cannot read " + ShownImagePath(c.options.image) + ": " + error + '\n');
    return false;
  }
  PreparedValues values;
  if (!PrepareValues(c.options, base, values, error)) {
    c.output.Err("tzv-flash: " + error + '\n');
    return false;
  }
  station::PatchValue value;
  const station::ValueSource::Taken taken = values.source->Take(device.serialNumber, value, error);
  if (taken == station::ValueSource::Taken::UsedUp) {
    c.output.Err("tzv-flash: every value of " + values.marksName +
                 " is used: the device is not written without its value\n");
    return false;
  }
  if (taken == station::ValueSource::Taken::Failed) {
    c.output.Err("tzv-flash: cannot mark a value taken in " + values.marksName + ": " + error +
                 '\n');
    return false;
  }
  bytes = station::Patched(base, values.offset, value.bytes);
  Sha256 hash;
  hash.Update(*bytes);
  if (c.options.verbosity != Verbosity::Quiet)
    c.output.Err("tzv-flash: value " + value.text + " at offset " + std::to_string(values.offset) +
                 ", sha256 " + hash.HexDigest() + "\n");
  return true;
}

}  // namespace

int RunFlash(RunContext& c) {
  // The image is looked at before any device is touched.
  ImageFacts image;
  if (const std::optional<int> refused = LookAtImage(c, image)) return *refused;

  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, image);
  if (!SimSaveAllowed(c, choice->devices)) return kExitUsage;
  if (c.options.patchOffset && choice->devices.size() > 1) {
    // One value is one board's: several chosen at once (--port) would share it.
    c.output.Err("tzv-flash: --patch-values gives one device one value, and " +
                 std::to_string(choice->devices.size()) +
                 " are chosen: choose one, or write them with --station\n");
    return kExitUsage;
  }
  ImageBytes bytes;
  if (c.options.patchOffset && !OwnValue(c, image, choice->devices.front(), bytes))
    return kExitUsage;
  c.reachedDevice = true;
  const int status = WriteDevices(c, std::move(image), choice->devices, std::move(bytes));
  return status == kExitSuccess && c.saveFailed ? kExitUsage : status;
}

namespace {

// The bar and the progress events: at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::size_t Columns(const PlatformHooks& platform) {
  const std::size_t columns = platform.terminalColumns ? platform.terminalColumns() : 0;
  return columns == 0 ? 80 : columns;
}

// The updates as the command line shows them: the report's lines, one bar
// for all, each device's result and the summary.
class SeveralDevicesReport : public SeveralUpdatesListener {
 public:
  SeveralDevicesReport(RunContext& c, ImageFacts image, const std::vector<HidDeviceInfo>& devices)
      : c_(c), image_(std::move(image)), devices_(devices), statuses_(devices.size()) {}

  void Log(std::size_t index, const std::string& text) override {
    c_.report.Log(&devices_[index], text);
  }

  void Progress(std::size_t index, std::uint32_t position, std::uint32_t total) override {
    c_.report.Progress(devices_[index], position, total);
  }

  void Ended(std::size_t index, const DeviceEnd& end) override {
    const HidDeviceInfo& device = devices_[index];
    const RunStatus status = CheckReplay(c_, device, end.status);
    statuses_[index] = status;
    if (end.started) SaveReceived(c_, device);
    c_.report.Result(&device, status, ExitFor(status), FactsOf(end), end.seconds);
  }

  void Interrupted() override { c_.output.Err("tzv-flash: interrupted\n"); }

  void ShowBar(const SeveralUpdates::Blocks& blocks) {
    const bool bar = c_.platform.errIsTerminal && c_.options.verbosity == Verbosity::Normal;
    if (!bar || blocks.total == 0 || blocks.total > UINT32_MAX) return;
    const std::string prefix =
        devices_.size() > 1 ? std::to_string(devices_.size()) + " devices " : std::string();
    const std::size_t columns = Columns(c_.platform);
    if (columns <= prefix.size() + 1) return;
    const std::string line =
        FittedProgressLine(static_cast<std::uint32_t>(blocks.position),
                           static_cast<std::uint32_t>(blocks.total), columns - prefix.size());
    if (!line.empty()) c_.output.Bar(prefix + line);
  }

  int Summary() {
    c_.report.Flush(devices_);
    int status = kExitSuccess;
    std::size_t written = 0;
    std::string failures;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const RunStatus outcome = statuses_[i].value_or(RunStatus::Interrupted);
      status = std::max<int>(status, ExitFor(outcome));
      if (outcome == RunStatus::Success) {
        ++written;
      } else {
        failures += "tzv-flash: " + DeviceLabel(devices_[i]) + ": " +
                    std::string(StatusName(outcome)) + '\n';
      }
    }
    if ((c_.options.all || devices_.size() > 1) && c_.options.verbosity == Verbosity::Normal &&
        !c_.options.json) {
      c_.output.Err(failures + "tzv-flash: " + std::to_string(written) + " of " +
                    std::to_string(devices_.size()) + " devices written\n");
    }
    return status;
  }

 private:
  // What the result says of the image: the bytes the update read and sent
  // (whose digest the engine checked against those it measured at the
  // start), or the first look's when the update never read it.
  ImageFacts FactsOf(const DeviceEnd& end) const {
    ImageFacts facts = image_;
    if (end.digest) {
      facts.bytes = end.digest->bytes;
      facts.sha256 = end.digest->sha256;
    }
    return facts;
  }

  RunContext& c_;
  const ImageFacts image_;
  const std::vector<HidDeviceInfo>& devices_;
  std::vector<std::optional<RunStatus>> statuses_;
};

}  // namespace

int WriteDevices(RunContext& c, ImageFacts image, const std::vector<HidDeviceInfo>& devices,
                 ImageBytes bytes) {
  c.report.SetSeveralDevices(c.options.all || devices.size() > 1);
  SeveralDevicesReport shown(c, std::move(image), devices);
  SeveralUpdates updates({c.options.target, c.options.image, c.options.timeout, std::move(bytes)},
                         c.backend, c.events, devices, shown, [] { return Clock::now(); });
  for (const HidDeviceInfo& device : devices) c.report.Device(device);
  updates.Begin();
  // Every update ends (a reply, a removal, the reply timeout or the
  // operator's interrupt), so does this.
  Clock::time_point nextTick = Clock::now() + kProgressInterval;
  while (!updates.done()) {
    const std::optional<EventQueue::Event> event = c.events.Wait(nextTick);
    if (Clock::now() >= nextTick) {
      updates.Tick();
      shown.ShowBar(updates.blocks());
      nextTick = Clock::now() + kProgressInterval;
    }
    if (event) updates.Handle(*event);
  }
  updates.End();
  c.output.ClearBar();
  return shown.Summary();
}

std::string ResolveDevicePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

std::string DeviceLabel(const HidDeviceInfo& device) {
  return device.serialNumber.empty() ? device.path : EscapeDeviceText(device.serialNumber);
}

namespace {

bool NamesPath(const HidDeviceInfo& device, const std::string& given, const std::string& wanted) {
  return SameDevicePath(ResolveDevicePath(device.path), wanted) ||
         SameDevicePath(device.path, given);
}

}  // namespace

bool OnChosenPort(const HidDeviceInfo& device, const CliOptions& options) {
  return OnOneOfPorts(device, options.ports);
}

std::vector<std::string> PortsNoHubHas(const HidBackend& backend,
                                       const std::vector<std::string>& ports) {
  std::vector<std::string> missing;
  for (const std::string& port : ports) {
    const std::optional<bool> has = backend.HasPort(port);
    if (has && !*has) missing.push_back(port);
  }
  return missing;
}

std::string NoSuchPortsText(const std::vector<std::string>& missing) {
  std::string text = missing.size() == 1 ? "no USB port " : "no USB ports ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += ", ";
    text += '\'' + EscapeDeviceText(missing[i]) + '\'';
  }
  return text + " on this machine (--list shows each board's port)";
}

std::optional<HidDeviceInfo> OtherDeviceAtPath(const std::vector<HidDeviceInfo>& present,
                                               const CliOptions& options) {
  if (options.device.empty()) return std::nullopt;
  const std::string wantedPath = ResolveDevicePath(options.device);
  for (const HidDeviceInfo& device : present) {
    if (!IsTargetDevice(device) && NamesPath(device, options.device, wantedPath)) return device;
  }
  return std::nullopt;
}

bool AnyDeviceAtPath(const std::vector<HidDeviceInfo>& present, const CliOptions& options) {
  const std::string wantedPath = ResolveDevicePath(options.device);
  for (const HidDeviceInfo& device : present) {
    if (NamesPath(device, options.device, wantedPath)) return true;
  }
  return false;
}

DeviceChoice ChooseDevices(const std::vector<HidDeviceInfo>& present, const CliOptions& options) {
  const std::string wantedPath = options.device.empty() ? "" : ResolveDevicePath(options.device);
  std::vector<HidDeviceInfo> matching;
  for (const HidDeviceInfo& device : present) {
    if (!IsTargetDevice(device)) continue;
    if (!wantedPath.empty() && !NamesPath(device, options.device, wantedPath)) continue;
    if (!options.serial.empty() && device.serialNumber != options.serial) continue;
    if (!OnChosenPort(device, options)) continue;
    matching.push_back(device);
  }
  if (matching.empty()) return {DeviceChoice::NoDevice, {}};
  // --all takes them all, and so do ports, one board on each; a --device or --serial that names
  // more than one node (one board with two interfaces, two boards with one serial) is no choice
  // either.
  if (matching.size() > 1 && !options.all && options.ports.size() < 2)
    return {DeviceChoice::Ambiguous, std::move(matching)};
  return {DeviceChoice::Chosen, std::move(matching)};
}

namespace {

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(PathFromSystemText(path), error);
}

void ExplainAmbiguity(RunContext& c, const std::vector<HidDeviceInfo>& candidates) {
  std::string text = "tzv-flash: " + std::to_string(candidates.size()) +
                     " devices match and nothing chose one; nothing was written.\n"
                     "Choose one with --device PATH or --serial S, or write every one with "
                     "--all:\n";
  for (const HidDeviceInfo& device : candidates) {
    text += "  " + device.path;
    if (!device.serialNumber.empty()) text += "  serial " + EscapeDeviceText(device.serialNumber);
    text += '\n';
  }
  c.output.Err(text);
}

// A --serial that names none of the devices present: which ones are there,
// as for a choice that is missing.
void ExplainUnknownSerial(RunContext& c) {
  std::string text;
  for (const HidDeviceInfo& device : c.backend.Enumerate()) {
    if (!IsTargetDevice(device)) continue;
    text += "  " + device.path;
    if (!device.serialNumber.empty()) text += "  serial " + EscapeDeviceText(device.serialNumber);
    text += '\n';
  }
  if (text.empty()) return;
  c.output.Err("tzv-flash: no device has serial " + EscapeDeviceText(c.options.serial) +
               "; nothing was written. The devices present:\n" + text);
}

}  // namespace

int NoChoice(RunContext& c, const std::optional<DeviceChoice>& choice, const ImageFacts& image) {
  if (!choice) {
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitNoDevice, image, 0);
    return kExitNoDevice;
  }
  if (choice->verdict == DeviceChoice::Ambiguous) {
    ExplainAmbiguity(c, choice->devices);
    c.report.Ambiguous(choice->devices, image);
    return kExitChoice;
  }
  c.report.Log(nullptr, log_line::kPortError);
  // A --device that names some other device, or none: say what is there.
  const std::vector<HidDeviceInfo> present =
      c.options.device.empty() ? std::vector<HidDeviceInfo>{} : c.backend.Enumerate();
  if (const std::optional<HidDeviceInfo> other = OtherDeviceAtPath(present, c.options)) {
    c.report.Log(nullptr, "Error: " + other->path + " is " + Hex4(other->vendorId) + ':' +
                              Hex4(other->productId) + " version " + Hex4(other->versionNumber) +
                              ", not " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                              Hex4(kVersionNumber) + "!!!\r\n");
  } else if (!c.options.device.empty() && !AnyDeviceAtPath(present, c.options) &&
             PathExists(c.options.device)) {
    // Something other than a device node (/dev/null, a file): a slip worth
    // naming. A node that is simply not there (unplugged) needs no more.
    c.report.Log(nullptr,
                 "Error: " + EscapeDeviceText(c.options.device) + " is not a HID device!!!\r\n");
  }
  if (!c.options.serial.empty()) ExplainUnknownSerial(c);
  // A replay whose recording held a device for the run departs here.
  const RunStatus status =
      ReplayRunDeparted(c, kExitNoDevice) ? RunStatus::ReplayDiverged : RunStatus::NoDevice;
  c.report.Result(nullptr, status, ExitFor(status), image, 0);
  return ExitFor(status);
}

void TellPortsNoHubHas(RunContext& c) {
  const std::vector<std::string> missing = PortsNoHubHas(c.backend, c.options.ports);
  if (!missing.empty()) c.output.Err("tzv-flash: " + NoSuchPortsText(missing) + '\n');
}

std::optional<DeviceChoice> Choose(RunContext& c) {
  TellPortsNoHubHas(c);
  DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), c.options);
  if (choice.verdict != DeviceChoice::NoDevice || !c.options.wait) return choice;
  std::optional<Clock::time_point> deadline;
  if (c.options.wait->limit) deadline = Clock::now() + *c.options.wait->limit;
  const std::unique_ptr<DeviceMonitor> monitor = c.backend.StartMonitor(
      [&events = c.events](DeviceNotice notice) { events.PostNotice(0, std::move(notice)); });
  c.output.Err("Waiting for the device to be plugged in...\n");
  for (;;) {
    // Notices wake the wait at once; a look every second covers a system
    // that gives none.
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    if (deadline) next = std::min(next, *deadline);
    const std::optional<EventQueue::Event> event = c.events.Wait(next);
    if (event && event->kind == EventQueue::Event::Interrupted) return std::nullopt;
    choice = ChooseDevices(c.backend.Enumerate(), c.options);
    if (choice.verdict != DeviceChoice::NoDevice) return choice;
    if (deadline && Clock::now() >= *deadline) return choice;
  }
}

namespace {

// The facts of an opened image whose size is known to fit: its bytes, read
// through once.
ImageFacts ReadFacts(ImageFile& file, const Interruption* stop) {
  ImageFacts facts;
  const ImageReading reading = ReadImage(file, [stop] { return stop && stop->happened(); });
  facts.bytes = reading.bytes;
  switch (reading.end) {
    case ImageReading::End::Stopped:
      facts.verdict = ImageVerdict::Interrupted;
      return facts;
    case ImageReading::End::Failed:
      facts.verdict = ImageVerdict::Refused;
      facts.reason = file.failure();
      return facts;
    case ImageReading::End::TooLarge:
      // Grown past what a length can carry while it was read.
      facts.verdict = ImageVerdict::TooLarge;
      return facts;
    case ImageReading::End::Whole:
      break;
  }
  if (facts.bytes == 0) {
    // Judged by the bytes read, as the update judges them: a /proc file says
    // 0 and has some.
    facts.verdict = ImageVerdict::Refused;
    facts.reason = kEmptyFileReason;
    return facts;
  }
  facts.sha256 = reading.sha256;
  facts.verdict = ImageVerdict::Usable;
  return facts;
}

ImageFacts TooLarge(std::uint64_t bytes) {
  ImageFacts facts;
  facts.bytes = bytes;
  facts.verdict = ImageVerdict::TooLarge;
  return facts;
}

ImageFacts Refused(std::string reason) {
  ImageFacts facts;
  facts.verdict = ImageVerdict::Refused;
  facts.reason = std::move(reason);
  return facts;
}

}  // namespace

ImageFacts CheckImage(const std::string& path, const Interruption* stop) {
  // The same open as the worker's: a regular file only, never waited on, and
  // checked once open, so a path swapped in between is caught too. A name the
  // update can open is one the look accepts, and the other way round.
  ImageOpenResult opened = OpenImageFile(path);
  if (!opened.file) return Refused(opened.reason);
  ImageFile& file = *opened.file;
  const std::optional<std::uint64_t> size = file.Size();
  if (!size) return Refused(file.failure());
  if (!PaddedLength(*size)) return TooLarge(*size);
  return ReadFacts(file, stop);
}

std::optional<int> LookAtImage(RunContext& c, ImageFacts& image) {
  image = c.platform.checkImage(c.options.image, &c.interruption);
  if (image.verdict == ImageVerdict::Interrupted) {
    // Nothing was sent, and the image was never found usable.
    c.output.Err("tzv-flash: interrupted\n");
    c.report.Result(nullptr, RunStatus::Interrupted, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (image.usable() && !c.options.expectSha256.empty() && image.sha256 != c.options.expectSha256) {
    // Not the image this run is meant to write: no device is touched. The
    // file opened and was read whole, so its lines say so, not that it
    // could not be opened, and its size stays known.
    c.report.Log(nullptr,
                 ImageDigestMismatchLine(c.options.image, image.sha256, c.options.expectSha256));
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  if (!image.usable()) {
    // The lines the window's worker logs for the same image.
    for (const std::string& line :
         ImageRefusalLines(c.options.target, c.options.image, image.reason,
                           image.verdict == ImageVerdict::TooLarge)) {
      c.report.Log(nullptr, line);
    }
    c.report.Log(nullptr, log_line::kAbort);
    c.report.Result(nullptr, RunStatus::ImageError, kExitUsage, image, 0);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace tzv::cli
