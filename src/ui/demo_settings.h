// What the demo window (the operator's window on the virtual device) shares on
// every desktop: settings of its own, a device slow enough to watch, and the
// sample image checked in at its first start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_backend.h"
#include "settings/settings_store.h"
#include "sim/virtual_device.h"

namespace tzv {

// Its own key, so that the demo never changes what the real window remembers.
inline constexpr const char* kDemoSettingsKeyPath =
    "Software\\Corvane\\Tarvik Zoriv Voredir V2 Demo";

// Slow enough that the progress bar can be watched: the sample image takes
// some 100 replies, about two and a half seconds.
inline constexpr std::chrono::milliseconds kDemoReplyDelay{25};

// The sample image's file name, wherever the program finds it.
inline constexpr const char* kSampleImageName = "demo-app.bin";

VirtualDeviceOptions DemoDeviceOptions();

// What the demo program is told on its command line: nothing (the virtual
// device), or --replay FILE [--replay-speed X] (a recorded device, at the
// recorded pace unless X says otherwise), or --help.
struct DemoArguments {
  std::string replay;
  double replaySpeed = 1;
  bool help = false;  // show the usage and open no window
};

// Words that do not begin with "--" are left to the toolkit; an unknown
// "--" option is refused. Nothing, with `error` set, when refused.
std::optional<DemoArguments> ParseDemoArguments(const std::vector<std::string>& args,
                                                std::string& error);

// What the demo takes, for --help and after a refused argument; `program` is
// the name the program goes by on its desktop.
std::string DemoUsage(std::string_view program);

// What makes the demo's device: the virtual one, or a replay of the
// recording. Empty, with `error` naming the file, line and fault, when the
// recording is refused.
std::function<std::unique_ptr<HidBackend>()> DemoBackend(const DemoArguments& arguments,
                                                         std::string& error);

// On the demo's first start: "App" checked and `sampleImage` (when it exists)
// as the application image, so that "Upgrade" works at once.
void PrepareDemoSettings(SettingsStore& settings, const std::string& sampleImage);

}  // namespace tzv
