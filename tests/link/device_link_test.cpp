// Discovery and device-change handling of the link, over a backend whose
// interfaces the test sets.
#include "link/device_link.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tzv {
namespace {

class IdleConnection : public HidConnection {
 public:
  explicit IdleConnection(int& interrupts) : interrupts_(interrupts) {}
  ReadResult Read(std::span<std::uint8_t, kInReportSize>) override {
    return {ReadStatus::Interrupted, 0};
  }
  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize>,
                    std::chrono::milliseconds) override {
    return WriteStatus::Done;
  }
  void Interrupt() override { ++interrupts_; }

 private:
  int& interrupts_;
};

class ListedBackend : public HidBackend {
 public:
  std::vector<HidDeviceInfo> Enumerate() override { return interfaces; }
  OpenResult Open(const std::string& path) override {
    opened.push_back(path);
    if (!openError.empty()) return {nullptr, openError};
    return {std::make_unique<IdleConnection>(interrupts), {}};
  }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

  std::vector<HidDeviceInfo> interfaces;
  std::vector<std::string> opened;
  std::string openError;
  int interrupts = 0;
};

const HidDeviceInfo kOurs{"/dev/hidraw2", kVendorId, kProductId, kVersionNumber, "", {}};
const HidDeviceInfo kKeyboard{"/dev/hidraw0", 0x046D, 0xC31C, 0x0110, "", {}};

TEST(FindDevice, EnumerationOutcomes) {
  ListedBackend backend;
  DeviceLink link(backend);
  // Nothing present: the path keeps its earlier value (none yet).
  EXPECT_EQ(link.FindDevice(), 0);
  EXPECT_EQ(link.devicePath(), "");

  backend.interfaces = {kKeyboard, kOurs};
  EXPECT_EQ(link.FindDevice(), 1);
  EXPECT_TRUE(link.connected());
  EXPECT_EQ(link.devicePath(), kOurs.path);
  EXPECT_EQ(backend.opened, std::vector<std::string>{kOurs.path});
}

TEST(FindDevice, PresentButNoneMatchesEmptiesThePath) {
  ListedBackend backend;
  DeviceLink link(backend);
  backend.interfaces = {kOurs};
  ASSERT_EQ(link.FindDevice(), 1);
  const DeviceNotice gone{kDeviceRemoveComplete, 5, kOurs.path};
  link.HandleDeviceChange(gone.eventType, &gone);
  ASSERT_EQ(link.devicePath(), kOurs.path);

  backend.interfaces = {kKeyboard, {"/dev/hidraw3", kVendorId, kProductId, 0x0201, "", {}}};
  EXPECT_EQ(link.FindDevice(), 0);
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(link.devicePath(), "");

  // With nothing present at all, the path would have been kept.
  backend.interfaces = {kOurs};
  ASSERT_EQ(link.FindDevice(), 1);
  link.HandleDeviceChange(gone.eventType, &gone);
  backend.interfaces.clear();
  EXPECT_EQ(link.FindDevice(), 0);
  EXPECT_EQ(link.devicePath(), kOurs.path);
}

TEST(FindDevice, OpenFailureLeavesNothingOpenAndNamesTheReason) {
  ListedBackend backend;
  backend.interfaces = {kOurs};
  backend.openError = "Permission denied";
  DeviceLink link(backend);
  std::string why;
  EXPECT_EQ(link.FindDevice(&why), 0);
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(why, "Error: Can't open /dev/hidraw2: Permission denied!!!\r\n");
}

TEST(FindDevice, RestrictedToOnePath) {
  ListedBackend backend;
  const HidDeviceInfo second{"/dev/hidraw5", kVendorId, kProductId, kVersionNumber, "B", {}};
  backend.interfaces = {kOurs, second};
  DeviceLink link(backend);
  link.RestrictToPath("/dev/hidraw5");
  EXPECT_EQ(link.FindDevice(), 1);
  EXPECT_EQ(link.devicePath(), "/dev/hidraw5");
}

TEST(HandleDeviceChange, Table) {
  struct Case {
    const char* name;
    bool connectedBefore;
    std::uint32_t eventType;
    std::uint32_t deviceType;
    std::string path;
    bool connectedAfter;
    std::size_t opensAfter;  // opens counted from the first FindDevice
  };
  const std::vector<Case> cases = {
      {"removal of our path", true, kDeviceRemoveComplete, 5, "/dev/hidraw2", false, 1},
      {"removal in other letter case", true, kDeviceRemoveComplete, 5, "/DEV/HIDRAW2", false, 1},
      {"removal of another path", true, kDeviceRemoveComplete, 5, "/dev/hidraw0", true, 1},
      {"removal of a volume", true, kDeviceRemoveComplete, kDevTypeVolume, "/dev/hidraw2", true, 1},
      {"nodes changed", true, kDevNodesChanged, 5, "/dev/hidraw2", true, 1},
      {"arrival while connected", true, kDeviceArrival, 5, "/dev/hidraw2", true, 1},
      {"removal while already closed", false, kDeviceRemoveComplete, 5, "/dev/hidraw2", false, 1},
      {"arrival of our path", false, kDeviceArrival, 5, "/dev/hidraw2", true, 2},
      {"arrival in other letter case", false, kDeviceArrival, 5, "/Dev/HidRaw2", true, 2},
      {"arrival of another path", false, kDeviceArrival, 5, "/dev/hidraw0", false, 1},
      {"arrival of a volume", false, kDeviceArrival, kDevTypeVolume, "/dev/hidraw2", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedBackend backend;
    backend.interfaces = {kKeyboard, kOurs};
    DeviceLink link(backend);
    ASSERT_EQ(link.FindDevice(), 1);
    if (!c.connectedBefore) {
      const DeviceNotice gone{kDeviceRemoveComplete, 5, kOurs.path};
      link.HandleDeviceChange(gone.eventType, &gone);
      ASSERT_FALSE(link.connected());
      EXPECT_EQ(backend.interrupts, 1);
    }
    const DeviceNotice notice{c.eventType, c.deviceType, c.path};
    EXPECT_EQ(link.HandleDeviceChange(c.eventType, &notice), 1);
    EXPECT_EQ(link.connected(), c.connectedAfter);
    EXPECT_EQ(backend.opened.size(), c.opensAfter);
    // The path is kept through removal and return.
    EXPECT_EQ(link.devicePath(), kOurs.path);
  }
}

TEST(HandleDeviceChange, ArrivalIgnoredWhenNoDeviceWasEverFound) {
  ListedBackend backend;
  DeviceLink link(backend);
  backend.interfaces = {kOurs};
  const DeviceNotice notice{kDeviceArrival, 5, kOurs.path};
  link.HandleDeviceChange(notice.eventType, &notice);
  EXPECT_FALSE(link.connected());
  EXPECT_TRUE(backend.opened.empty());
  EXPECT_EQ(link.HandleDeviceChange(kDeviceArrival, nullptr), 1);
}

TEST(HandleDeviceChange, ANodeReusedByAnotherDeviceIsNotOpened) {
  ListedBackend backend;
  backend.interfaces = {kOurs};
  DeviceLink link(backend);
  ASSERT_EQ(link.FindDevice(), 1);
  const DeviceNotice gone{kDeviceRemoveComplete, 5, kOurs.path};
  link.HandleDeviceChange(gone.eventType, &gone);
  // A keyboard now has our old node.
  backend.interfaces = {{kOurs.path, 0x046D, 0xC31C, 0x0110, "", {}}};
  const DeviceNotice arrived{kDeviceArrival, 5, kOurs.path};
  link.HandleDeviceChange(arrived.eventType, &arrived);
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(backend.opened.size(), 1u);
}

}  // namespace
}  // namespace tzv

namespace tzv {
namespace {

// The board at the node is swapped for another as the link opens it: the
// enumeration after the open shows what is there now.
class SwappedOnOpenBackend : public ListedBackend {
 public:
  OpenResult Open(const std::string& path) override {
    OpenResult result = ListedBackend::Open(path);
    if (!swapTo.empty()) interfaces = swapTo;
    return result;
  }
  std::vector<HidDeviceInfo> swapTo;
};

TEST(FindDevice, RestrictedToOneBoardRefusesAnotherAtItsNode) {
  HidDeviceInfo chosen = kOurs;
  chosen.serialNumber = "SN-A";
  HidDeviceInfo other = chosen;
  other.serialNumber = "SN-B";
  HidDeviceInfo foreign = kKeyboard;
  foreign.path = chosen.path;
  struct Case {
    const char* name;
    std::vector<HidDeviceInfo> before;  // what the link enumerates first
    std::vector<HidDeviceInfo> after;   // what is there once it holds the node
    int found;
    const char* line;
  };
  const Case cases[] = {
      {"the same board", {chosen}, {}, 1, ""},
      {"another serial before the open",
       {other},
       {},
       0,
       "Error: /dev/hidraw2 is another device now: 8865:8856 version 0200 serial SN-B, not "
       "serial SN-A!!!\r\n"},
      {"another make before the open",
       {foreign},
       {},
       0,
       "Error: /dev/hidraw2 is another device now: 046d:c31c version 0110 serial none, not "
       "serial SN-A!!!\r\n"},
      {"swapped as it is opened",
       {chosen},
       {other},
       0,
       "Error: /dev/hidraw2 is another device now: 8865:8856 version 0200 serial SN-B, not "
       "serial SN-A!!!\r\n"},
      {"gone as it is opened", {chosen}, {kKeyboard}, 0, "Error: /dev/hidraw2 is gone!!!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwappedOnOpenBackend backend;
    backend.interfaces = c.before;
    backend.swapTo = c.after;
    DeviceLink link(backend);
    link.RestrictToDevice(chosen);
    std::string line;
    EXPECT_EQ(link.FindDevice(&line), c.found);
    EXPECT_EQ(link.connected(), c.found == 1);
    EXPECT_EQ(link.identityChanged(), c.found == 0);
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
}  // namespace tzv
