// The demo window: the operator's window on the virtual device, with settings
// of its own so that it never changes what the real window remembers.
#pragma once

#include <string>

#include "ui/demo_settings.h"
#include "ui/win32/pellmar_app.h"

namespace tzv {

// The sample image beside the program file.
std::string SampleImageBesideProgram();

AppSetup DemoSetup(std::string sampleImage);

}  // namespace tzv
