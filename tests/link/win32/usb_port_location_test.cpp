// The USB port chosen from a HID interface's device node and the nodes above
// it, on the trees that Windows builds for the device and for others.
#include "link/win32/usb_port_location.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tzv {
namespace {

using namespace std::string_literals;

struct AncestryCase {
  const char* name;
  std::vector<DevNodeFacts> ancestry;  // the interface's node first
  std::string port;
};

// A failure names the tree.
void PrintTo(const AncestryCase& tree, std::ostream* out) {
  *out << tree.name;
}

class UsbPortFromAncestryTest : public testing::TestWithParam<AncestryCase> {};

TEST_P(UsbPortFromAncestryTest, ChoosesTheUsbDevicesLocation) {
  EXPECT_EQ(UsbPortFromAncestry(GetParam().ancestry), GetParam().port);
}

const DevNodeFacts kRootHub{"USB\\ROOT_HUB20\\4&2A1B3C4D&0", ""};
const DevNodeFacts kController{"PCI\\VEN_8086&DEV_1E2D&SUBSYS_05341028&REV_04\\3&11583659&0&D0",
                               "PCI bus 0, device 29, function 0"};
const DevNodeFacts kExternalHub{"USB\\VID_05E3&PID_0608\\5&1C2D3E4F&0&1", "Port_#0001.Hub_#0001"};

const AncestryCase kAncestries[] = {
    {"DeviceUnderRootHub",
     {{"HID\\VID_8865&PID_8856\\7&1A2B3C4D&0&0000", ""},
      {"USB\\VID_8865&PID_8856\\SN0001", "Port_#0002.Hub_#0003"},
      kRootHub,
      kController},
     "Port_#0002.Hub_#0003"},
    // Behind a hub the device's own port, never the hub's.
    {"DeviceBehindHubNotTheHubsPort",
     {{"HID\\VID_8865&PID_8856\\7&1A2B3C4D&0&0000", ""},
      {"USB\\VID_8865&PID_8856\\6&22AA33BB&0&4", "Port_#0004.Hub_#0005"},
      kExternalHub,
      kRootHub,
      kController},
     "Port_#0004.Hub_#0005"},
    // A device that gives no location: its hub's port is another place.
    {"DeviceWithoutLocationIsNotGivenItsHubs",
     {{"HID\\VID_8865&PID_8856\\7&1A2B3C4D&0&0000", ""},
      {"USB\\VID_8865&PID_8856\\6&22AA33BB&0&4", ""},
      kExternalHub,
      kRootHub},
     ""},
    // One interface of a composite device: usbccgp's child gives the
    // interface's location form; the device above it has the port.
    {"CompositeInterfaceLeadsToTheDevice",
     {{"HID\\VID_046D&PID_C52B&MI_02&COL01\\8&3A6F2E1&0&0000", ""},
      {"USB\\VID_046D&PID_C52B&MI_02\\7&2B3C4D5E&0&0002", "0000.0014.0000.002.000.000.000.000.000"},
      {"USB\\VID_046D&PID_C52B\\6&1A2B3C4D&0&2", "Port_#0002.Hub_#0001"},
      kRootHub},
     "Port_#0002.Hub_#0001"},
    // Windows writes four digits; the form is known by its words.
    {"OtherDigitCounts", {{"USB\\VID_8865&PID_8856\\X", "Port_#12.Hub_#3"}}, "Port_#12.Hub_#3"},
    {"LowerCaseEnumerator",
     {{"hid\\vid_8865&pid_8856\\1", ""}, {"usb\\vid_8865&pid_8856\\sn", "Port_#0001.Hub_#0002"}},
     "Port_#0001.Hub_#0002"},
    // A USB device whose location has another form is still the device.
    {"UsbDeviceWithOtherForm",
     {{"HID\\VID_8865&PID_8856\\1", ""}, {"USB\\VID_8865&PID_8856\\SN", "USB Device"}, kRootHub},
     "USB Device"},
    // What the registry returns: the string's NUL, and blanks around it.
    {"RegistryNulAndBlanksTrimmed",
     {{"HID\\VID_8865&PID_8856\\1", ""},
      {"USB\\VID_8865&PID_8856\\SN", "  Port_#0002.Hub_#0003 \0\0junk"s}},
     "Port_#0002.Hub_#0003"},
    // Wine: its bus enumerates the device, no node above it is USB's.
    {"WineBusHasNone",
     {{"HID\\VID_845E&PID_0001\\1&2D595CA7&0&0000", ""},
      {"WINEBUS\\VID_845E&PID_0001\\0", ""},
      {"ROOT\\WINEBUS\\0000", ""}},
     ""},
    // Bluetooth HID: nothing on the way is USB.
    {"BluetoothHasNone",
     {{"HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002046D_PID&B342\\9&1&0&0000", ""},
      {"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002046D_PID&B342\\8&2&0", ""},
      {"BTH\\MS_BTHBRB\\7&3&0&1", ""}},
     ""},
    {"NearlyTheForm",
     {{"HID\\X\\1", "Port_#0002"},
      {"ACPI\\X\\1", "Port_#.Hub_#0003"},
      {"ACPI\\Y\\1", "Port_#0002.Hub_#0003x"},
      {"ACPI\\Z\\1", "Hub_#0003.Port_#0002"}},
     ""},
    {"Empty", {}, ""},
    {"NodeWithoutInstanceId", {{"", ""}, {"", "Port_#0007.Hub_#0001"}}, "Port_#0007.Hub_#0001"},
};

INSTANTIATE_TEST_SUITE_P(Trees, UsbPortFromAncestryTest, testing::ValuesIn(kAncestries),
                         [](const testing::TestParamInfo<AncestryCase>& tree) {
                           return std::string(tree.param.name);
                         });

TEST(LooksLikeHubPort, TheHubDriversFormOnly) {
  EXPECT_TRUE(LooksLikeHubPort("Port_#0002.Hub_#0003"));
  EXPECT_TRUE(LooksLikeHubPort("port_#0002.hub_#0003"));
  EXPECT_TRUE(LooksLikeHubPort(" Port_#0002.Hub_#0003\0"s));
  EXPECT_FALSE(LooksLikeHubPort(""));
  EXPECT_FALSE(LooksLikeHubPort("Port_#0002.Hub_#"));
  EXPECT_FALSE(LooksLikeHubPort("Port_#0002 Hub_#0003"));
  EXPECT_FALSE(LooksLikeHubPort("Port_#-002.Hub_#0003"));
  EXPECT_FALSE(LooksLikeHubPort("0000.0014.0000.002.000.000.000.000.000"));
}

}  // namespace
}  // namespace tzv
