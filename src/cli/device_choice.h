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

// The ports of `ports` that the backend says this machine has not (no hub
// has them, or they are no port names at all), in the order given. A port the
// backend cannot tell about is not among them.
std::vector<std::string> PortsNoHubHas(const HidBackend& backend,
                                       const std::vector<std::string>& ports);

// What an operator is told of such ports, without the "tzv-flash: " in front
// and the line end: "no USB port 'sim-9' on this machine (--list shows each
// board's port)". Each port quoted, as typed, so that a blank shows.
std::string NoSuchPortsText(const std::vector<std::string>& missing);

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
