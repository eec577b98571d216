#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/flash_run.h"
#include "sim/virtual_device_group.h"
#include "sim/virtual_shift.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

// Device nodes stand in as files, so that links and relative paths resolve
// as they do under /dev.
TEST(ChooseDevices, PathsSerialsAndAmbiguity) {
  tzv::testing::TempDir dir;
  const std::filesystem::path nodes = dir.path();
  for (const char* name : {"hidraw1", "hidraw2", "hidraw3"}) std::ofstream(nodes / name) << "";
  const auto node = [&](const char* name) { return (nodes / name).string(); };
  HidDeviceInfo other{node("hidraw1"), 0x1234, kProductId, kVersionNumber, "X", {}};
  const std::vector<HidDeviceInfo> present = {
      other,
      {node("hidraw2"), kVendorId, kProductId, kVersionNumber, "A1", {}},
      {node("hidraw3"), kVendorId, kProductId, kVersionNumber, "B2", {}},
  };
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(nodes);

  struct Case {
    std::string device;
    std::string serial;
    bool all;
    DeviceChoice::Verdict verdict;
    std::vector<std::string> paths;
  };
  std::vector<Case> cases = {
      {"", "", false, DeviceChoice::Ambiguous, {node("hidraw2"), node("hidraw3")}},
      {"", "", true, DeviceChoice::Chosen, {node("hidraw2"), node("hidraw3")}},
      {node("hidraw3"), "", false, DeviceChoice::Chosen, {node("hidraw3")}},
      {"./hidraw3", "", false, DeviceChoice::Chosen, {node("hidraw3")}},
      {"../" + nodes.filename().string() + "/hidraw3",
       "",
       false,
       DeviceChoice::Chosen,
       {node("hidraw3")}},
      // Another make at that node: not ours, whatever the operator says.
      {node("hidraw1"), "", false, DeviceChoice::NoDevice, {}},
      {"/dev/hidraw-gone", "", false, DeviceChoice::NoDevice, {}},
      {"", "B2", false, DeviceChoice::Chosen, {node("hidraw3")}},
      {"", "b2", false, DeviceChoice::NoDevice, {}},
      {"", "X", false, DeviceChoice::NoDevice, {}},
      {node("hidraw2"), "B2", false, DeviceChoice::NoDevice, {}},
  };
#ifndef _WIN32
  // A link to a node, as udev rules make them.
  std::filesystem::create_symlink(nodes / "hidraw2", nodes / "tzv-board");
  cases.push_back({node("tzv-board"), "", false, DeviceChoice::Chosen, {node("hidraw2")}});
  cases.push_back({"tzv-board", "", false, DeviceChoice::Chosen, {node("hidraw2")}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " / " + c.serial);
    CliOptions options;
    options.device = c.device;
    options.serial = c.serial;
    options.all = c.all;
    const DeviceChoice choice = ChooseDevices(present, options);
    EXPECT_EQ(choice.verdict, c.verdict);
    std::vector<std::string> paths;
    for (const HidDeviceInfo& device : choice.devices) paths.push_back(device.path);
    EXPECT_EQ(paths, c.paths);
  }
  std::filesystem::current_path(previous);

  // Two boards that report one serial are no choice either.
  std::vector<HidDeviceInfo> twins = present;
  twins[2].serialNumber = "A1";
  CliOptions bySerial;
  bySerial.serial = "A1";
  EXPECT_EQ(ChooseDevices(twins, bySerial).verdict, DeviceChoice::Ambiguous);
}

// A port that no hub has gets no board: the virtual backends know their own
// ports, boards on them or not, and nothing that merely looks like one.
TEST(PortsNoHubHas, VirtualPortsAreKnownExactly) {
  const std::vector<std::string> asked = {"sim-2", "sim-9", "SIM-1", "sim-1 ",
                                          "sim-0", "sim-4", "1-3.2", "sim-01"};
  VirtualDeviceGroup group(4, {}, 0);
  group.device(1).Unplug();  // sim-2, empty now, is a port all the same
  EXPECT_EQ(PortsNoHubHas(group, asked),
            (std::vector<std::string>{"sim-9", "SIM-1", "sim-1 ", "sim-0", "1-3.2", "sim-01"}));

  VirtualDevice one;  // a board without a group, on sim-0
  EXPECT_EQ(
      PortsNoHubHas(one, asked),
      (std::vector<std::string>{"sim-2", "sim-9", "SIM-1", "sim-1 ", "sim-4", "1-3.2", "sim-01"}));

  // Two ports for the shift, one more for the board there at its start;
  // none of them has a board yet.
  VirtualShiftOptions options;
  options.boards = 3;
  options.ports = 2;
  options.presentAtStart = 1;
  VirtualShift shift(options);
  EXPECT_EQ(PortsNoHubHas(shift, {"sim-1", "sim-2", "sim-3", "sim-4", "sim-0"}),
            (std::vector<std::string>{"sim-4", "sim-0"}));
}

// A backend that cannot tell leaves every port to the run.
TEST(PortsNoHubHas, NoneWhenTheBackendCannotTell) {
  class Untold : public HidBackend {
   public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    OpenResult Open(const std::string&) override { return {}; }
    std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }
  };
  EXPECT_TRUE(PortsNoHubHas(Untold(), {"1-3.2", "sim-9"}).empty());
}

TEST(PortsNoHubHas, ToldQuotedAndVisible) {
  EXPECT_EQ(NoSuchPortsText({"sim-9"}),
            "no USB port 'sim-9' on this machine (--list shows each board's port)");
  EXPECT_EQ(NoSuchPortsText({"sim-1 ", "1-3\x1b[2J"}),
            "no USB ports 'sim-1 ', '1-3\\x1B[2J' on this machine (--list shows each board's "
            "port)");
}

TEST(DeviceLabel, SerialEscapedOrPath) {
  EXPECT_EQ(DeviceLabel({"/dev/hidraw4", kVendorId, kProductId, kVersionNumber, "S\x1b[1m", {}}),
            "S\\x1B[1m");
  EXPECT_EQ(DeviceLabel({"/dev/hidraw4", kVendorId, kProductId, kVersionNumber, "", {}}),
            "/dev/hidraw4");
}

}  // namespace
}  // namespace tzv::cli
