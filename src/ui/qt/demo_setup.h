// The demo window: the operator's window on the virtual device, with settings
// of its own so that it never changes what the real window remembers.
#pragma once

#include <memory>
#include <string>

#include "sim/virtual_device.h"
#include "ui/qt/pellmar_app.h"

namespace tzv {

inline constexpr const char* kDemoSettingsKeyPath =
    "Software\\Corvane\\Tarvik Zoriv Voredir V2 Demo";

// Slow enough that the progress bar can be watched: the sample image takes
// some 100 replies, about two and a half seconds.
inline constexpr std::chrono::milliseconds kDemoReplyDelay{25};

VirtualDeviceOptions DemoDeviceOptions();

// On the demo's first start: "App" checked and `sampleImage` (when it exists)
// as the application image, so that "Upgrade" works at once.
void PrepareDemoSettings(SettingsStore& settings, const std::string& sampleImage);

// Where the sample image lies relative to the demo program: installed,
// `<prefix>/share/tarvik-zoriv-voredir/demo-app.bin` beside `<prefix>/bin`; in
// the build tree, next to the program.
inline constexpr const char* kSampleImageName = "demo-app.bin";

// The sample image for a demo program in `programFolder`: the first of the
// places above that holds it, else an empty text.
std::string FindSampleImage(const std::string& programFolder);

AppSetup DemoSetup(std::string sampleImage);
// The demo as installed: the sample is looked for beside the running program.
AppSetup DemoSetup();

}  // namespace tzv
