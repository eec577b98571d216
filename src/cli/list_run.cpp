#include "cli/list_run.h"

#include "cli/device_choice.h"
#include "cli/wait_for_device.h"

namespace tzv::cli {

int RunList(RunContext& c) {
  CliOptions every = c.options;
  every.all = true;  // --device and --serial still narrow the list
  TellPortsNoHubHas(c);
  const DeviceChoice choice = ChooseDevices(c.backend.Enumerate(), every);
  for (const HidDeviceInfo& device : choice.devices) c.report.Device(device);
  c.reachedDevice = !choice.devices.empty();
  if (choice.devices.empty()) {
    c.output.Err("tzv-flash: no device " + Hex4(kVendorId) + ':' + Hex4(kProductId) + " version " +
                 Hex4(kVersionNumber) + " found\n");
    return kExitNoDevice;
  }
  c.output.Flush();
  return c.output.outFailed() ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace tzv::cli
