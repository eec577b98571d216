// Which USB ports a machine has, over a fake sysfs laid out as the kernel
// lays out its own: devices under /sys/devices, linked from
// /sys/bus/usb/devices, each hub's ports under its interface.
#include "link/linux/sysfs_usb_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update_rig.h"

namespace tzv {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  // A device of class `deviceClass` at `where` (under devices/), linked as
  // bus/usb/devices/NAME; its interfaces and their port devices.
  void Device(const std::string& where, const char* deviceClass,
              const std::vector<std::pair<std::string, std::vector<std::string>>>& interfaces) {
    const fs::path device = root() / "devices" / "pci0000:00" / where;
    fs::create_directories(device);
    std::ofstream(device / "bDeviceClass") << deviceClass << '\n';
    for (const auto& [interface, ports] : interfaces) {
      fs::create_directories(device / interface);
      for (const std::string& port : ports) fs::create_directories(device / interface / port);
    }
    const fs::path link = root() / "bus" / "usb" / "devices" / device.filename();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(fs::relative(device, link.parent_path()), link);
  }

  void SetUp() override {
    // Bus 1: a root hub of three ports; on its port 3 a hub of four ports,
    // and on that hub's port 2 a board (no hub).
    Device("usb1", "09", {{"1-0:1.0", {"usb1-port1", "usb1-port2", "usb1-port3"}}});
    Device("usb1/1-3", "09", {{"1-3:1.0", {"1-3-port1", "1-3-port2", "1-3-port3", "1-3-port4"}}});
    Device("usb1/1-3/1-3.2", "00", {{"1-3.2:1.0", {}}});
    // A hub whose driver is not bound: the kernel shows none of its ports.
    Device("usb1/1-1", "09", {{"1-1:1.0", {}}});
    // Bus 2's root hub in another configuration than 1.
    Device("usb2", "09", {{"2-0:2.0", {"usb2-port1"}}});
    // What a path walked out of its place would find.
    fs::create_directories(root() / "bus" / "usb" / "devices" / "1-3:1.0" / "1-3-port9");
    fs::create_directories(root() / "usb1-port7");
  }

  fs::path root() const { return dir_.path() / "sys"; }

 private:
  tzv::testing::TempDir dir_;
};

TEST_F(FakeSysfs, PortsOfHubsThatAreThere) {
  struct Case {
    const char* port;
    std::optional<bool> has;
  };
  const std::vector<Case> cases = {
      {"1-3.2", true},         {"1-3.4", true},  // nothing plugged in: a port all the same
      {"1-3", true},           {"1-1", true},
      {"2-1", true},           {"1-3.5", false},  // the hub has four
      {"1-4", false},                             // the root hub has three
      {"1-3.9", false},                           // only outside the hub's interface
      {"1-7", false},                             // only outside the bus
      {"2-2", false},                             // another bus's ports do not count
      {"3-1", false},                             // no such bus
      {"1-2.1", false},                           // no hub on 1-2
      {"1-3.2.1", false},                         // the board is no hub
      {"1-1.2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SysfsHasUsbPort(root(), c.port), c.has) << c.port;
  }
}

TEST_F(FakeSysfs, TextsThatAreNoPortNamesAreNoPorts) {
  for (const char* text : {"",
                           "1-3.2 ",
                           " 1-3.2",
                           "1-3.2\n",
                           "1-03.2",
                           "01-3",
                           "1-3..2",
                           "1-3.",
                           "1-",
                           "-3",
                           "1",
                           "1-0",
                           "1-3.0",
                           "1-3.256",
                           "1-+3",
                           "1-3/2",
                           "1-3/../3",
                           "../1-3",
                           "1-3:1.0",
                           "1-3:1.0/1-3-port9",
                           "usb1",
                           "usb1-port1",
                           "USB1-1",
                           "sim-1",
                           "SIM-1",
                           "Port_#0002.Hub_#0003",
                           "99999999999-1",
                           "1-99999999999"}) {
    EXPECT_EQ(SysfsHasUsbPort(root(), text), false) << '\'' << text << '\'';
  }
}

// A port name is a question for sysfs; anything else is no port anywhere.
TEST_F(FakeSysfs, NoUsbInSysfsCannotBeToldAbout) {
  EXPECT_EQ(SysfsHasUsbPort(root() / "elsewhere", "1-3"), std::nullopt);
  EXPECT_EQ(SysfsHasUsbPort(root() / "elsewhere", "sim-1"), false);
}

}  // namespace
}  // namespace tzv
