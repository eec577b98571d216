#include "cli/flash_run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/image_first_look.h"
#include "cli/no_choice.h"
#include "cli/several_devices.h"
#include "cli/sim_save.h"
#include "cli/station_values.h"
#include "cli/wait_for_device.h"
#include "station/patch_values.h"
#include "update/image_file.h"
#include "update/memory_image.h"
#include "update/sha256.h"

namespace tzv::cli {
namespace {

// The most an image patched in memory may hold.
constexpr std::uint64_t kMaxPatchedImage = 1ull << 30;

// The device's own value in the image's bytes, marked taken before the
// device sees a command; false, its line written, when there is none.
bool OwnValue(RunContext& c, const ImageFacts& image, const HidDeviceInfo& device,
              ImageBytes& bytes) {
  std::string error;
  ImageBytes base = ReadImageIntoMemory(c.options.image, kMaxPatchedImage, error);
  if (base) {
    Sha256 hash;
    hash.Update(*base);
    if (hash.HexDigest() != image.sha256) base.reset(), error = "it changed while it was read";
  }
  if (!base) {
    c.output.Err("tzv-flash: cannot read " + ShownImagePath(c.options.image) + ": " + error + '\n');
    return false;
  }
  PreparedValues values;
  if (!PrepareValues(c.options, base, values, error)) {
    c.output.Err("tzv-flash: " + error + '\n');
    return false;
  }
  station::PatchValue value;
  const station::ValueSource::Taken taken = values.source->Take(device.serialNumber, value, error);
  if (taken == station::ValueSource::Taken::UsedUp) {
    c.output.Err("tzv-flash: every value of " + values.marksName +
                 " is used: the device is not written without its value\n");
    return false;
  }
  if (taken == station::ValueSource::Taken::Failed) {
    c.output.Err("tzv-flash: cannot mark a value taken in " + values.marksName + ": " + error +
                 '\n');
    return false;
  }
  bytes = station::Patched(base, values.offset, value.bytes);
  Sha256 hash;
  hash.Update(*bytes);
  if (c.options.verbosity != Verbosity::Quiet)
    c.output.Err("tzv-flash: value " + value.text + " at offset " + std::to_string(values.offset) +
                 ", sha256 " + hash.HexDigest() + "\n");
  return true;
}

}  // namespace

int RunFlash(RunContext& c) {
  // The image is looked at before any device is touched.
  ImageFacts image;
  if (const std::optional<int> refused = LookAtImage(c, image)) return *refused;

  const std::optional<DeviceChoice> choice = Choose(c);
  if (!choice || choice->verdict != DeviceChoice::Chosen) return NoChoice(c, choice, image);
  if (!SimSaveAllowed(c, choice->devices)) return kExitUsage;
  if (c.options.patchOffset && choice->devices.size() > 1) {
    // One value is one board's: several chosen at once (--port) would share it.
    c.output.Err("tzv-flash: --patch-values gives one device one value, and " +
                 std::to_string(choice->devices.size()) +
                 " are chosen: choose one, or write them with --station\n");
    return kExitUsage;
  }
  ImageBytes bytes;
  if (c.options.patchOffset && !OwnValue(c, image, choice->devices.front(), bytes))
    return kExitUsage;
  c.reachedDevice = true;
  const int status = WriteDevices(c, std::move(image), choice->devices, std::move(bytes));
  return status == kExitSuccess && c.saveFailed ? kExitUsage : status;
}

}  // namespace tzv::cli
