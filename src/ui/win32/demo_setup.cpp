/*
 * Builds the setup that runs the main window on a virtual device, with a settings key of its own.
 */
#include "ui/win32/demo_setup.h"

#include <vector>

#include "ui/win32/win32_ids.h"

namespace tzv {

std::string SampleImageBesideProgram() {
  std::vector<char> path(32768, '\0');
  const DWORD length =
      GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size() - 1));
  if (length == 0) return {};
  std::string program(path.data(), length);
  const std::size_t slash = program.find_last_of("\\/");
  // The slash is kept: "C:\demo\x.exe" gives "C:\demo\" and then the sample's name.
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) +
         kSampleImageName;
}

AppSetup DemoSetup(std::string sampleImage) {
  AppSetup setup;
  setup.makeBackend = [] { return std::make_unique<VirtualDevice>(DemoDeviceOptions()); };
  setup.settingsKeyPath = kDemoSettingsKeyPath;
  setup.captionSuffix = " (virtual device)";
  // The closure owns its copy of the path, because it runs after this function has returned.
  setup.prepareSettings = [sampleImage = std::move(sampleImage)](SettingsStore& settings) {
    PrepareDemoSettings(settings, sampleImage);
  };
  return setup;
}

}  // namespace tzv
