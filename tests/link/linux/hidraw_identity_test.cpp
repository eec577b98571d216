// From what udev knows about hidraw interfaces to the link's choice of device,
// on recorded values.
#include "link/linux/hidraw_identity.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/device_link.h"
#include "link/linux/hidraw_connection.h"
#include "socket_pair.h"

namespace tzv {
namespace {

TEST(HidrawIdentity, HidIdIsBusVendorProductInHex) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> vendor;  // nothing when the text must be refused
    std::uint16_t product;
  };
  const std::vector<Case> cases = {
      {"0003:00008865:00008856", 0x8865, 0x8856},
      {"0003:0000abcd:0000EF01", 0xABCD, 0xEF01},
      {"0005:054C:09CC", 0x054C, 0x09CC},
      {"0003:00018865:00008856", std::nullopt, 0},  // more than 16 bits
      {"0003:00008865", std::nullopt, 0},
      {"0003:00008865:00008856:0001", std::nullopt, 0},
      {"0003::00008856", std::nullopt, 0},
      {"0003:0000886g:00008856", std::nullopt, 0},
      {"0003:-8865:00008856", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const std::optional<HidIds> ids = ParseHidId(c.text);
    ASSERT_EQ(ids.has_value(), c.vendor.has_value()) << c.text;
    if (!ids) continue;
    EXPECT_EQ(ids->vendorId, *c.vendor) << c.text;
    EXPECT_EQ(ids->productId, c.product) << c.text;
  }
}

TEST(HidrawIdentity, BcdDeviceIsFourHexDigits) {
  EXPECT_EQ(ParseBcdDevice("0200"), 0x0200);
  EXPECT_EQ(ParseBcdDevice("0201\n"), 0x0201);
  EXPECT_EQ(ParseBcdDevice("12ab"), 0x12AB);
  EXPECT_EQ(ParseBcdDevice(""), std::nullopt);
  EXPECT_EQ(ParseBcdDevice("02x0"), std::nullopt);
  EXPECT_EQ(ParseBcdDevice("10000"), std::nullopt);
}

HidrawInterfaceFacts UsbInterface(std::string devnode, std::string hidId, std::string bcdDevice,
                                  std::optional<std::string> serial = std::nullopt,
                                  std::string port = {}) {
  return {std::move(devnode), std::move(hidId),
          UsbDeviceAttributes{std::move(bcdDevice), std::move(serial), std::move(port)}};
}

// What udev showed on a desk with the device, a keyboard, a bluetooth pad,
// a second device and two interfaces whose identity cannot be read.
std::vector<HidrawInterfaceFacts> RecordedDesk() {
  return {
      UsbInterface("/dev/hidraw0", "0003:00008865:00008856", "0200"),
      UsbInterface("/dev/hidraw1", "0003:0000046D:0000C31C", "6400"),
      UsbInterface("/dev/hidraw2", "0003:00008865:00008856", "0201", "OLD-1"),
      // Bluetooth: a hid parent, but no USB device above it.
      {"/dev/hidraw3", "0005:0000054C:000009CC", std::nullopt},
      UsbInterface("/dev/hidraw4", "0003:00008865:00008856", "0200", "SN-0002", "1-3.2"),
      // No hid parent at all.
      {"/dev/hidraw5", std::nullopt, UsbDeviceAttributes{"0200", std::nullopt, {}}},
      // A USB device that shows no bcdDevice.
      {"/dev/hidraw6", "0003:00008865:00008856", UsbDeviceAttributes{}},
      // No device node.
      UsbInterface("", "0003:00008865:00008856", "0200"),
  };
}

TEST(HidrawIdentity, RecordedInterfacesAreIdentifiedInOrderAndUnreadableOnesSkipped) {
  const std::vector<HidDeviceInfo> devices = IdentifyInterfaces(RecordedDesk());
  ASSERT_EQ(devices.size(), 4u);

  EXPECT_EQ(devices[0].path, "/dev/hidraw0");
  EXPECT_EQ(devices[0].vendorId, 0x8865);
  EXPECT_EQ(devices[0].productId, 0x8856);
  EXPECT_EQ(devices[0].versionNumber, 0x0200);
  EXPECT_EQ(devices[0].serialNumber, "");
  EXPECT_TRUE(IsTargetDevice(devices[0]));

  EXPECT_EQ(devices[1].path, "/dev/hidraw1");
  EXPECT_EQ(devices[1].vendorId, 0x046D);
  EXPECT_EQ(devices[1].productId, 0xC31C);
  EXPECT_EQ(devices[1].versionNumber, 0x6400);
  EXPECT_FALSE(IsTargetDevice(devices[1]));

  EXPECT_EQ(devices[2].path, "/dev/hidraw2");
  EXPECT_EQ(devices[2].versionNumber, 0x0201);
  EXPECT_FALSE(IsTargetDevice(devices[2]));

  EXPECT_EQ(devices[3].path, "/dev/hidraw4");
  EXPECT_EQ(devices[3].serialNumber, "SN-0002");
  EXPECT_EQ(devices[3].port, "1-3.2");
  EXPECT_TRUE(IsTargetDevice(devices[3]));
}

// Serves recorded interfaces; opening one gives a connection on a socket pair.
class RecordedBackend : public HidBackend {
 public:
  explicit RecordedBackend(std::vector<HidrawInterfaceFacts> interfaces)
      : interfaces_(std::move(interfaces)) {}

  std::vector<HidDeviceInfo> Enumerate() override { return IdentifyInterfaces(interfaces_); }

  OpenResult Open(const std::string& path) override {
    opened.push_back(path);
    testing::SocketPair pair = testing::MakeSocketPair();
    deviceEnds_.push_back(std::move(pair.device));
    return HidrawConnection::Adopt(std::move(pair.host), false);
  }

  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink) override { return nullptr; }

  std::vector<std::string> opened;

 private:
  std::vector<HidrawInterfaceFacts> interfaces_;
  std::vector<UniqueFd> deviceEnds_;
};

TEST(HidrawIdentity, TheLinkOpensTheFirstMatchingInterfaceInEnumerationOrder) {
  std::vector<HidrawInterfaceFacts> desk = RecordedDesk();
  RecordedBackend inOrder(desk);
  DeviceLink first(inOrder);
  EXPECT_EQ(first.FindDevice(), 1);
  EXPECT_TRUE(first.connected());
  EXPECT_EQ(first.devicePath(), "/dev/hidraw0");
  EXPECT_EQ(inOrder.opened, std::vector<std::string>{"/dev/hidraw0"});

  std::swap(desk[0], desk[4]);
  RecordedBackend swapped(desk);
  DeviceLink second(swapped);
  EXPECT_EQ(second.FindDevice(), 1);
  EXPECT_EQ(second.devicePath(), "/dev/hidraw4");
  EXPECT_EQ(swapped.opened, std::vector<std::string>{"/dev/hidraw4"});
}

TEST(HidrawIdentity, WithOnlyOtherVersionsAndUnreadableInterfacesNothingIsOpened) {
  std::vector<HidrawInterfaceFacts> desk = RecordedDesk();
  desk.erase(desk.begin() + 4);
  desk.erase(desk.begin());
  RecordedBackend backend(desk);
  DeviceLink link(backend);
  EXPECT_EQ(link.FindDevice(), 0);
  EXPECT_FALSE(link.connected());
  EXPECT_TRUE(backend.opened.empty());
}

}  // namespace
}  // namespace tzv
