// The demo window: the operator's window on the virtual device, with settings
// of its own so that it never changes what the real window remembers.
#pragma once

#include <memory>
#include <string>

#include "ui/demo_settings.h"
#include "ui/qt/pellmar_app.h"

namespace tzv {

// The sample image for a demo program in `programFolder`: installed,
// `<prefix>/share/tarvik-zoriv-voredir/demo-app.bin` beside `<prefix>/bin`; in
// the build tree, next to the program; else an empty text.
std::string FindSampleImage(const std::string& programFolder);

AppSetup DemoSetup(std::string sampleImage);
// The demo as installed: the sample is looked for beside the running program.
AppSetup DemoSetup();

}  // namespace tzv
