// The virtual device's memory of what it received.
#include "sim/virtual_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update_rig.h"

namespace tzv {
namespace {

using tzv::testing::TempDir;

// The virtual device keeps what it is asked to keep, and always knows the
// digest of the image it got: many boards of a large image cost little.
TEST(VirtualDevice, KeepsOnlyWhatIsAskedFor) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 1000);
  std::vector<std::uint8_t> padded = tzv::testing::ReadFile(image);
  padded.resize(1024, 0xFF);
  // The sha256 of those 1000 bytes and 24 bytes of 0xFF.
  const ImageDigest digest{1024,
                           "e15451543d1f13290b8ebf3e33e849887351a65420be343440f6171a947bb807"};
  for (const ReceivedKeeping keep :
       {ReceivedKeeping::Everything, ReceivedKeeping::Image, ReceivedKeeping::Digest}) {
    VirtualDeviceOptions options;
    options.keep = keep;
    tzv::testing::UpdateRig rig(options);
    ASSERT_EQ(rig.Run(TargetApp, image), true);
    EXPECT_EQ(rig.device.Received().empty(), keep != ReceivedKeeping::Everything);
    EXPECT_EQ(rig.device.ReceivedImage(),
              keep == ReceivedKeeping::Digest ? std::vector<std::uint8_t>{} : padded);
    EXPECT_EQ(rig.device.ReceivedImageDigest(), digest);
    EXPECT_EQ(rig.device.dataChunks(), 32u);
  }
}

}  // namespace
}  // namespace tzv
