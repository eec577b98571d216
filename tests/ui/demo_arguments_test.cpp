// The demo program's command line, shared by both windows.
#include <gtest/gtest.h>

#include "ui/demo_settings.h"

namespace tzv {
namespace {

TEST(DemoArguments, ReplayOrTheVirtualDevice) {
  std::string error;
  std::optional<DemoArguments> none = ParseDemoArguments({"-platform", "offscreen"}, error);
  ASSERT_TRUE(none) << error;
  EXPECT_EQ(none->replay, "");
  const auto virtualDevice = DemoBackend(*none, error);
  ASSERT_TRUE(virtualDevice);
  EXPECT_EQ(virtualDevice()->Enumerate().at(0).path, kVirtualDevicePath);

  const std::optional<DemoArguments> replay =
      ParseDemoArguments({"--replay", "run.jsonl", "--replay-speed", "4"}, error);
  ASSERT_TRUE(replay) << error;
  EXPECT_EQ(replay->replay, "run.jsonl");
  EXPECT_EQ(replay->replaySpeed, 4.0);
  EXPECT_EQ(ParseDemoArguments({"--replay", "run.jsonl"}, error)->replaySpeed, 1.0);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"--replay"}, "--replay needs a value"},
           {{"--replay", ""}, "--replay needs a value"},
           {{"--replay-speed", "2"}, "--replay-speed needs --replay FILE"},
           {{"--replay", "r", "--replay-speed", "0"},
            "--replay-speed takes a number from 0.01 to 1000000, not '0'"},
           {{"--replay", "r", "--replay-speed", "2x"},
            "--replay-speed takes a number from 0.01 to 1000000, not '2x'"},
           {{"--simulate"},
            "unknown option --simulate (the demo takes --replay FILE [--replay-speed X])"},
       }) {
    error.clear();
    EXPECT_FALSE(ParseDemoArguments(c.args, error));
    EXPECT_EQ(error, c.error);
  }

  // --help opens no window, with or without other arguments; a refused
  // argument is refused all the same.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"--replay", "r", "--help"},
                                               {"-platform", "x", "--help"}}) {
    const std::optional<DemoArguments> help = ParseDemoArguments(args, error);
    ASSERT_TRUE(help) << error;
    EXPECT_TRUE(help->help);
  }
  EXPECT_FALSE(ParseDemoArguments({"--replay", "r"}, error)->help);
  EXPECT_FALSE(ParseDemoArguments({"--help", "--bogus"}, error));

  // A recording that cannot be read keeps the demo from starting, and says why.
  error.clear();
  EXPECT_FALSE(DemoBackend(DemoArguments{"no-such-recording.jsonl", 1, false}, error));
  EXPECT_EQ(error.rfind("no-such-recording.jsonl: ", 0), 0u) << error;
}

// The usage names the program as given and every option the demo takes.
TEST(DemoArguments, UsageNamesEveryOption) {
  const std::string usage = DemoUsage("demo.exe");
  EXPECT_EQ(usage.rfind("Usage: demo.exe ", 0), 0u) << usage;
  for (const char* option : {"--replay FILE", "--replay-speed X", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tzv
