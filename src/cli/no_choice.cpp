#include "cli/no_choice.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/replay_verdict.h"
#include "link/device_link.h"
#include "link/link_events.h"
#include "update/system_path.h"

namespace tzv::cli {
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

}  // namespace tzv::cli
