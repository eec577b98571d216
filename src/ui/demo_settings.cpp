#include "ui/demo_settings.h"

#include <filesystem>
#include <system_error>

#include "ui/resource_ids.h"

namespace tzv {

VirtualDeviceOptions DemoDeviceOptions() {
  VirtualDeviceOptions options;
  options.replyDelay = kDemoReplyDelay;
  return options;
}

void PrepareDemoSettings(SettingsStore& settings, const std::string& sampleImage) {
  if (settings.ReadDword(kFirmwareValue) != kDwordDefault) return;
  settings.WriteDword(kFirmwareValue, IDC_APP);
  std::error_code error;
  if (settings.ReadString(kAppPathValue).empty() &&
      std::filesystem::is_regular_file(sampleImage, error)) {
    settings.WriteString(kAppPathValue, sampleImage);
  }
}

}  // namespace tzv
