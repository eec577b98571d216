// The parts that talk to this machine's udev and device nodes. Without USB
// here they find no device, but they must run cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

// Two programs on one node: the second opener is refused while the first
// holds it, and a refused or failed open leaves no lock behind.
TEST(UdevSystem, SecondOpenerOfANodeIsToldItIsInUse) {
  char path[] = "/tmp/tzv-lock-XXXXXX";
  const int created = mkstemp(path);
  ASSERT_GE(created, 0);
  close(created);
  const int holder = open(path, O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const OpenResult held = OpenHidraw(path);
  EXPECT_EQ(held.connection, nullptr);
  EXPECT_TRUE(held.busy);
  EXPECT_EQ(held.error, kDeviceBusyReason);

  close(holder);
  // Free again: the open gets past the lock and fails on the descriptor.
  const OpenResult free = OpenHidraw(path);
  EXPECT_FALSE(free.busy);
  EXPECT_EQ(free.error, "Inappropriate ioctl for device");
  const int after = open(path, O_RDWR | O_CLOEXEC);
  ASSERT_GE(after, 0);
  EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
  close(after);
  unlink(path);
}

}  // namespace
}  // namespace tzv
