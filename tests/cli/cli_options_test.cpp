#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace tzv::cli {
namespace {

TEST(ParseCommandLine, Accepted) {
  {
    const ParseResult r =
        ParseCommandLine({"--app", "a.bin", "--timeout", "2.5", "--device", "/dev/hidraw3"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->target, TargetApp);
    EXPECT_EQ(r.options->image, "a.bin");
    EXPECT_EQ(r.options->timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(r.options->device, "/dev/hidraw3");
    EXPECT_FALSE(r.options->wait);
  }
  {
    // --wait without a number, followed by another option or an image.
    const ParseResult r = ParseCommandLine({"--wait", "--loader=l.dat"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->wait);
    EXPECT_FALSE(r.options->waitLimit);
    EXPECT_EQ(r.options->target, TargetLoader);
    EXPECT_EQ(r.options->image, "l.dat");
  }
  {
    const ParseResult r = ParseCommandLine({"--loader", "l.dat", "--wait", "30"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->waitLimit, std::chrono::seconds(30));
  }
  {
    const ParseResult r =
        ParseCommandLine({"--simulate", "--app", "a", "--sim-reject", "data:9", "--sim-capacity",
                          "1024", "--sim-unplug-after", "3", "--sim-silent-after=4", "--sim-noise",
                          "--sim-version", "X 1", "--sim-save", "out.bin"});
    ASSERT_TRUE(r.options) << r.error;
    const VirtualDeviceOptions& sim = r.options->sim;
    EXPECT_TRUE(r.options->simulate);
    EXPECT_EQ(sim.rejectAt, RejectPoint::Data);
    EXPECT_EQ(sim.rejectDataChunk, 9u);
    EXPECT_EQ(sim.capacity, 1024u);
    EXPECT_EQ(sim.unplugAfterChunk, 3u);
    EXPECT_EQ(sim.silentAfterChunk, 4u);
    EXPECT_TRUE(sim.noise);
    EXPECT_EQ(sim.versionText, "X 1");
    EXPECT_EQ(r.options->simSave, "out.bin");
  }
  EXPECT_EQ(ParseCommandLine({"--list"}).options->mode, Mode::List);
  EXPECT_EQ(ParseCommandLine({"--help"}).options->mode, Mode::Help);
  EXPECT_EQ(ParseCommandLine({"--version"}).options->mode, Mode::Version);
  EXPECT_EQ(ParseCommandLine({"--simulate", "--list"}).options->mode, Mode::List);
}

TEST(ParseCommandLine, Refused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--app"},
      {"--app", "a", "--loader", "b"},
      {"--app", "a", "--app", "b"},
      {"--frobnicate"},
      {"image.bin"},
      {"--app", "a", "--timeout", "0"},
      {"--app", "a", "--timeout", "soon"},
      {"--app", "a", "--wait=later"},
      {"--app", "a", "--sim-noise"},
      {"--simulate", "--app", "a", "--sim-reject", "data:0"},
      {"--simulate", "--app", "a", "--sim-reject", "version"},
      {"--simulate", "--app", "a", "--sim-unplug-after", "0"},
      {"--simulate", "--app", "a", "--sim-silent-after", "-1"},
      {"--simulate", "--app", "a", "--sim-capacity", "lots"},
      {"--list", "--app", "a"},
      {"--list", "--help"},
  };
  for (const auto& args : cases) {
    const ParseResult r = ParseCommandLine(args);
    EXPECT_FALSE(r.options) << ::testing::PrintToString(args);
    EXPECT_FALSE(r.error.empty()) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace tzv::cli
