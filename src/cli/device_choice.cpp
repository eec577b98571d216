#include "cli/device_choice.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "link/device_link.h"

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

}  // namespace tzv::cli
