#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/flash_run.h"
#include "cli/run_backend.h"
#include "link/device_link.h"
#include "link/link_events.h"
#include "update/system_path.h"

namespace tzv::cli {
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
  if (c.options.waitLimit) deadline = Clock::now() + *c.options.waitLimit;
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

}  // namespace tzv::cli
