// tzv-gadget-device's command line: the device's identity and faults it sets,
// and the values it refuses.
#include "sim/gadget/gadget_options.h"

#include <gtest/gtest.h>

namespace tzv::gadget {
namespace {

GadgetParse Parse(std::vector<std::string> args) {
  return ParseGadgetOptions(args);
}

TEST(GadgetOptions, DefaultsAreTheDevice) {
  const GadgetParse parse = Parse({});
  ASSERT_TRUE(parse.options);
  const HidDeviceInfo& identity = parse.options->device.identity;
  EXPECT_EQ(identity.vendorId, kVendorId);
  EXPECT_EQ(identity.productId, kProductId);
  EXPECT_EQ(identity.versionNumber, kVersionNumber);
  EXPECT_EQ(identity.serialNumber, "TZV-GADGET-1");
  EXPECT_EQ(parse.options->name, "tzv");
  EXPECT_EQ(parse.options->udc, "0");
}

TEST(GadgetOptions, EveryFault) {
  const GadgetParse parse = Parse({"--serial",
                                   "S1",
                                   "--vendor",
                                   "1234",
                                   "--bcd",
                                   "0201",
                                   "--reject",
                                   "data:7",
                                   "--unplug-after",
                                   "3",
                                   "--return-after",
                                   "1500",
                                   "--return-vendor",
                                   "abcd",
                                   "--silent-after",
                                   "9",
                                   "--stall-after",
                                   "11",
                                   "--noise",
                                   "--delay",
                                   "20",
                                   "--plug-after",
                                   "100",
                                   "--capacity",
                                   "4096",
                                   "--save",
                                   "s.bin",
                                   "--trace",
                                   "t.txt",
                                   "--name",
                                   "b",
                                   "--udc",
                                   "dummy_udc.1",
                                   "--version-text",
                                   "X 1"});
  ASSERT_TRUE(parse.options) << parse.error;
  const GadgetOptions& o = *parse.options;
  EXPECT_EQ(o.device.identity.serialNumber, "S1");
  EXPECT_EQ(o.device.identity.vendorId, 0x1234);
  EXPECT_EQ(o.device.identity.versionNumber, 0x0201);
  EXPECT_EQ(o.device.rejectAt, RejectPoint::Data);
  EXPECT_EQ(o.device.rejectDataChunk, 7u);
  EXPECT_EQ(o.device.unplugAfterChunk, 3u);
  EXPECT_EQ(o.returnAfter, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.returnVendor, 0xabcd);
  EXPECT_EQ(o.device.silentAfterChunk, 9u);
  EXPECT_EQ(o.device.stallWritesAfter, 11u);
  EXPECT_TRUE(o.device.noise);
  EXPECT_EQ(o.device.replyDelay, std::chrono::milliseconds(20));
  EXPECT_EQ(o.plugAfter, std::chrono::milliseconds(100));
  EXPECT_EQ(o.device.capacity, 4096u);
  EXPECT_EQ(o.savePath, "s.bin");
  EXPECT_EQ(o.tracePath, "t.txt");
  EXPECT_EQ(o.name, "b");
  EXPECT_EQ(o.udc, "dummy_udc.1");
  EXPECT_EQ(o.device.versionText, "X 1");
}

TEST(GadgetOptions, Refusals) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--vendor", "10000"},
           {"--vendor", "-1"},
           {"--bcd", "xyz"},
           {"--reject", "data:0"},
           {"--reject", "somewhere"},
           {"--unplug-after", "0"},
           {"--delay", "1.5"},
           {"--name", "../x"},
           {"--name", ""},
           {"--save", ""},
           {"--serial"},
           {"--frobnicate", "1"},
       }) {
    const GadgetParse parse = Parse(args);
    EXPECT_FALSE(parse.options) << args[0];
    EXPECT_FALSE(parse.error.empty());
  }
  EXPECT_EQ(Parse({"--help"}).error, "help");
}

}  // namespace
}  // namespace tzv::gadget
