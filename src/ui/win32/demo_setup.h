// The demo window: the operator's window on the virtual device, with settings
// of its own so that it never changes what the real window remembers.
#pragma once

#include <chrono>
#include <string>

#include "sim/virtual_device.h"
#include "ui/win32/pellmar_app.h"

namespace tzv {

inline constexpr const char* kDemoSettingsKeyPath =
    "Software\\Corvane\\Tarvik Zoriv Voredir V2 Demo";

// Slow enough that the progress bar can be watched.
inline constexpr std::chrono::milliseconds kDemoReplyDelay{25};

// On the demo's first start: "App" checked and `sampleImage` (when it exists)
// as the application image, so that "Upgrade" works at once.
void PrepareDemoSettings(SettingsStore& settings, const std::string& sampleImage);

// The sample image beside the program file.
std::string SampleImageBesideProgram();

AppSetup DemoSetup(std::string sampleImage);

}  // namespace tzv
