#include "ui/qt/demo_setup.h"

#include <QCoreApplication>
#include <QFile>
#include <filesystem>
#include <system_error>

#include "ui/resource_ids.h"

// The data folder as seen from the program folder, once both are installed.
#ifndef TZV_DATA_FROM_PROGRAM
#define TZV_DATA_FROM_PROGRAM "../share/tarvik-zoriv-voredir"
#endif

namespace tzv {

std::string FindSampleImage(const std::string& programFolder) {
  namespace fs = std::filesystem;
  const fs::path folder(programFolder);
  for (const fs::path& candidate :
       {folder / TZV_DATA_FROM_PROGRAM / kSampleImageName, folder / kSampleImageName}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
  }
  return {};
}

AppSetup DemoSetup() {
  AppSetup setup = DemoSetup(std::string());
  setup.prepareSettings = [](SettingsStore& settings) {
    // Asked once the application exists, which knows where its program is.
    const std::string programFolder =
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    PrepareDemoSettings(settings, FindSampleImage(programFolder));
  };
  return setup;
}

AppSetup DemoSetup(std::string sampleImage) {
  AppSetup setup;
  setup.makeBackend = [] { return std::make_unique<VirtualDevice>(DemoDeviceOptions()); };
  setup.settingsKeyPath = kDemoSettingsKeyPath;
  setup.captionSuffix = QStringLiteral(" (virtual device)");
  setup.prepareSettings = [sampleImage = std::move(sampleImage)](SettingsStore& settings) {
    PrepareDemoSettings(settings, sampleImage);
  };
  return setup;
}

}  // namespace tzv
