#include "cli/flash_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/console_output.h"
#include "cli/image_check.h"
#include "cli/output_files.h"
#include "cli/run_backend.h"
#include "cli/station_view.h"
#include "station/patch_values.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/several_updates.h"
#include "update/sha256.h"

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

std::size_t Columns(const Console& console) {
  const std::size_t columns = console.terminalColumns ? console.terminalColumns() : 0;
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
    const bool bar = c_.console.errIsTerminal && c_.options.verbosity == Verbosity::Normal;
    if (!bar || blocks.total == 0 || blocks.total > UINT32_MAX) return;
    const std::string prefix =
        devices_.size() > 1 ? std::to_string(devices_.size()) + " devices " : std::string();
    const std::size_t columns = Columns(c_.console);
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

}  // namespace tzv::cli
