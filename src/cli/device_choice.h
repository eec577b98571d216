// Which of the present devices a run writes: the one node of --device, the
// one serial of --serial, every one with --all, or the only one there is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "link/hid_backend.h"

namespace tzv::cli {

struct DeviceChoice {
  enum Verdict { Chosen, NoDevice, Ambiguous } verdict = NoDevice;
  std::vector<HidDeviceInfo> devices;  // Chosen: the ones to use; Ambiguous: the candidates
};

// `present` is the enumeration; only devices of our make and version count.
DeviceChoice ChooseDevices(const std::vector<HidDeviceInfo>& present, const CliOptions& options);

// True when --port names no port, or names the one `device` is on.
bool OnChosenPort(const HidDeviceInfo& device, const CliOptions& options);

// The interface at --device's node when it is present but not of our make
// and version: what the operator should be told was found there instead.
std::optional<HidDeviceInfo> OtherDeviceAtPath(const std::vector<HidDeviceInfo>& present,
                                               const CliOptions& options);

// True when some HID interface, of any make, is at --device's node.
bool AnyDeviceAtPath(const std::vector<HidDeviceInfo>& present, const CliOptions& options);

// The path as a device node: links followed and made absolute, when it names
// something on this system; otherwise as given.
std::string ResolveDevicePath(const std::string& path);

// How a device is named on a line of output: its serial (escaped) or its path.
std::string DeviceLabel(const HidDeviceInfo& device);

}  // namespace tzv::cli
