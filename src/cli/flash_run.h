// The jobs a run does with devices: which devices it uses (chosen, or waited
// for), what it says when there is none to use and --app and --loader writing
// the image into each (flash_run.cpp); --info and --list (info_list.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/flash_command.h"
#include "cli/image_check.h"
#include "link/hid_backend.h"
#include "update/memory_image.h"

namespace tzv::cli {

// --app and --loader: the image looked at, the devices chosen (or waited for),
// --sim-save's files checked, then the image written into each device.

// The exit status of the run.
int RunFlash(RunContext& c);

// Which of the present devices a run writes: the one node of --device, the
// one serial of --serial, every one with --all, or the only one there is.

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

// The lines of a run that found no device to use: an interrupted wait,
// several devices and nothing to choose among them, or none that fits (with
// what is there instead, when the options named something).

// Refusals before any device is chosen; the status is also the exit status.
int NoChoice(RunContext& c, const std::optional<DeviceChoice>& choice, const ImageFacts& image);

// The devices a run uses, chosen by the options; with --wait, waited for
// until one is plugged in (or the wait's limit passes).

// Tells on standard error which --port ports this machine has not: no board
// can come on them (until a hub that has them is plugged in).
void TellPortsNoHubHas(RunContext& c);

// The devices to use, waiting for them with --wait. Nothing when the operator
// interrupted the wait.
std::optional<DeviceChoice> Choose(RunContext& c);

// Writing the image into the chosen devices at once, each with its own
// update: the main thread follows them all through the queue, shows their
// progress (one bar for all) and ends with each one's result and, for
// several, a summary.

// The exit status: the worst of the devices'.
// `bytes`, when given, are written instead of the file's (a board's own value
// patched in).
int WriteDevices(RunContext& c, ImageFacts image, const std::vector<HidDeviceInfo>& devices,
                 ImageBytes bytes = nullptr);

// --info: each chosen device asked for its boot loader's version (CmdVersion,
// and its ReplyVersion); nothing is written into it.

// The exit status of the run.
int RunInfo(RunContext& c);

// --list: the devices that fit the options, one line (or JSON object) each.

// The exit status of the run.
int RunList(RunContext& c);

}  // namespace tzv::cli
