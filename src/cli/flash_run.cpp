#include "cli/flash_run.h"

#include <optional>
#include <utility>

#include "cli/image_first_look.h"
#include "cli/no_choice.h"
#include "cli/several_devices.h"
#include "cli/sim_save.h"
#include "cli/wait_for_device.h"

namespace tzv::cli {

int RunFlash(RunContext& c) {
  // The image is looked at before any device is touched.
  ImageFacts image;
  if (const std::optional<int> refused = LookAtImage(c, image)) return *refused;

  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, image);
  if (!SimSaveAllowed(c, choice->devices)) return kExitUsage;
  c.reachedDevice = true;
  const int status = WriteDevices(c, std::move(image), choice->devices);
  return status == kExitSuccess && c.saveFailed ? kExitUsage : status;
}

}  // namespace tzv::cli
