// The parts that talk to this machine's udev and device nodes. Without USB
// here they find no device, but they must run cleanly.
#include <gtest/gtest.h>

#include <vector>

#include "link/device_link.h"
#include "link/linux/hidraw_open.h"
#include "link/linux/linux_hid_backend.h"
#include "link/linux/udev_hidraw_scan.h"

namespace tzv {
namespace {

TEST(UdevSystem, HidrawEnumerationRuns) {
  const std::optional<std::vector<HidrawInterfaceFacts>> interfaces = ScanHidrawInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  for (const HidrawInterfaceFacts& facts : *interfaces) {
    EXPECT_EQ(facts.devnode.rfind("/dev/", 0), 0u) << facts.devnode;
  }
  const std::unique_ptr<HidBackend> backend = MakeLinuxHidBackend();
  for (const HidDeviceInfo& device : backend->Enumerate()) {
    EXPECT_EQ(device.path.rfind("/dev/hidraw", 0), 0u) << device.path;
  }
}

TEST(UdevSystem, OpeningGivesTheSystemsReasonAndKeepsNothingOpen) {
  const OpenResult missing = OpenHidraw("/dev/hidraw-not-there");
  EXPECT_EQ(missing.connection, nullptr);
  EXPECT_EQ(missing.error, "No such file or directory");

  // A node that opens but is no hidraw device has no report descriptor.
  const OpenResult notHid = OpenHidraw("/dev/null");
  EXPECT_EQ(notHid.connection, nullptr);
  EXPECT_EQ(notHid.error, "Inappropriate ioctl for device");
}

}  // namespace
}  // namespace tzv
