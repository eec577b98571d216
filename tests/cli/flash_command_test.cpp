// tzv-flash end to end on the virtual device: what it prints and its exit status.
#include "cli/flash_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cli/console_owner.h"
#include "cli/progress_bar.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

using tzv::testing::TempDir;

struct FlashRun {
  int status;
  std::string out;
  std::string err;
};

// No hardware backend here: a run that reaches for it finds no device.
FlashRun Flash(const std::vector<std::string>& args, bool terminal = false) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(args, Console{out, err, terminal, {}}, [] {
    return std::make_unique<VirtualDevice>([] {
      VirtualDeviceOptions absent;
      absent.identity.vendorId = 0x1234;
      return absent;
    }());
  });
  return {status, out.str(), err.str()};
}

TEST(TzvFlash, ExitStatusesAndLog) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 3000);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--simulate", "--app", image},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {{"--simulate", "--loader", image, "--sim-version", "B7"},
       0,
       "Bios Version: B7\nUpdating, don't remove power.\n\nUpdate Success.\n"},
      {{"--simulate", "--app", image, "--sim-reject", "select"},
       1,
       "BootLoader Version: TZV BL 1.02\nError: Wrong application file!!!\nError: Updating "
       "abort!!!\n"},
      {{"--simulate", "--loader", image, "--sim-capacity", "2048"},
       1,
       "Bios Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Wrong boot loader "
       "file!!!\nError: Updating abort!!!\n"},
      {{"--simulate", "--app", image, "--sim-unplug-after", "2"},
       1,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Device "
       "removed!!!\nError: Updating abort!!!\n"},
      {{"--simulate", "--app", image, "--sim-silent-after", "2", "--timeout", "0.5"},
       1,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Device not "
       "responding!!!\nError: Updating abort!!!\n"},
      {{"--simulate", "--app", image, "--sim-noise"},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {{"--app", image}, 3, "Error: Can't open communication port!!!\n"},
      {{"--simulate", "--app", image, "--device", "/dev/hidraw9"},
       3,
       "Error: Can't open communication port!!!\n"},
      {{"--simulate", "--app", image, "--device", "VIRTUAL:TZV-0"},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {{"--simulate", "--app", (dir.path() / "missing.bin").string()},
       2,
       "Error: Can't open application file!!!\n"},
      {{"--simulate", "--loader", dir.path().string()},
       2,
       "Error: Can't open boot loader file!!!\n"},
      {{"--simulate", "--loader", ""}, 2, "Error: Can't open boot loader file!!!\n"},
      {{"--simulate", "--list"},
       0,
       "virtual:tzv-0  8865:8856  version 0200  serial TZV-SIM-0001\n"},
      {{"--list"}, 3, ""},
      {{"--bogus"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const FlashRun run = Flash(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    // Without a terminal there is no progress bar.
    EXPECT_EQ(run.err.find("%  "), std::string::npos);
  }
}

TEST(TzvFlash, SimSaveWritesThePaddedImage) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string saved = (dir.path() / "received.bin").string();
  const FlashRun run = Flash({"--simulate", "--loader", image, "--sim-save", saved});
  ASSERT_EQ(run.status, 0);
  std::vector<std::uint8_t> expected = tzv::testing::ReadFile(image);
  expected.resize(768, 0xFF);
  EXPECT_EQ(tzv::testing::ReadFile(saved), expected);
}

TEST(TzvFlash, WaitWithALimitEndsWithNoDevice) {
  TempDir dir;
  const FlashRun run = Flash({"--app", dir.WriteImage("a.bin", 10), "--wait", "0.2"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "Error: Can't open communication port!!!\n");
  EXPECT_NE(run.err.find("Waiting"), std::string::npos);
}

// The virtual device, plugged in once the command has looked for it and
// found nothing.
class LatePlug : public HidBackend {
 public:
  LatePlug() { device.Unplug(); }
  ~LatePlug() override {
    if (plugger.joinable()) plugger.join();
  }
  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> found = device.Enumerate();
    if (!plugger.joinable()) plugger = std::thread([this] { device.Plug(); });
    return found;
  }
  OpenResult Open(const std::string& path) override { return device.Open(path); }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    return device.StartMonitor(std::move(sink));
  }

  VirtualDevice device;
  std::thread plugger;
};

TEST(TzvFlash, WaitWithoutEndWritesOnceTheDeviceArrives) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 300);
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine({"--app", image, "--wait"}, Console{out, err, false, {}},
                                    [] { return std::make_unique<LatePlug>(); });
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(out.str(),
            "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n");
  EXPECT_NE(err.str().find("Waiting for the device"), std::string::npos);
}

// Stands in for Ctrl+C: interrupts once, from a thread of its own, as soon as
// the run starts watching.
InterruptHook InterruptAtOnce(std::thread& interrupter) {
  return [&interrupter](std::function<void()> onInterrupt) {
    interrupter = std::thread(std::move(onInterrupt));
    return std::shared_ptr<void>();
  };
}

TEST(TzvFlash, InterruptAbortsTheUpdate) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  std::ostringstream out;
  std::ostringstream err;
  std::thread interrupter;
  // A device that falls silent: only the interrupt ends this update soon.
  const int status = RunCommandLine(
      {"--simulate", "--app", image, "--sim-silent-after", "1", "--timeout", "600"},
      Console{out, err, false, InterruptAtOnce(interrupter)}, [] { return nullptr; });
  interrupter.join();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.str().ends_with("Error: Updating abort!!!\n")) << out.str();
  EXPECT_NE(err.str().find("interrupted"), std::string::npos);
}

TEST(TzvFlash, InterruptEndsTheWaitForTheDevice) {
  TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
  std::thread interrupter;
  const int status = RunCommandLine({"--app", dir.WriteImage("a.bin", 10), "--wait"},
                                    Console{out, err, false, InterruptAtOnce(interrupter)}, [] {
                                      auto device = std::make_unique<VirtualDevice>();
                                      device->Unplug();
                                      return device;
                                    });
  interrupter.join();
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("interrupted"), std::string::npos);
}

TEST(TzvFlash, HelpAndVersion) {
  const FlashRun help = Flash({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sim-unplug-after"), std::string::npos);
  const FlashRun version = Flash({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tzv-flash 2.0.1.1\n");
}

TEST(TzvFlash, ProgressBarOnATerminalOnly) {
  TempDir dir;
  const FlashRun run = Flash({"--simulate", "--app", dir.WriteImage("a.bin", 600)}, true);
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.err.find(ProgressLine(1, 3)), std::string::npos);
  EXPECT_NE(run.err.find(ProgressLine(3, 3)), std::string::npos);
  // The bar never mixes into the log.
  EXPECT_EQ(run.out,
            "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n");
}

TEST(ProgressLine, Shapes) {
  EXPECT_EQ(ProgressLine(0, 4, 8), "[>       ]   0%  0/4 blocks");
  EXPECT_EQ(ProgressLine(2, 4, 8), "[====>   ]  50%  2/4 blocks");
  EXPECT_EQ(ProgressLine(4, 4, 8), "[========] 100%  4/4 blocks");
  EXPECT_EQ(ProgressLine(9, 4, 8), "[========] 100%  4/4 blocks");
  EXPECT_EQ(ProgressLine(0, 0, 8), "[========] 100%  0/0 blocks");
}

TEST(ToTerminalLines, EachLineEndBecomesANewline) {
  EXPECT_EQ(ToTerminalLines("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(ToTerminalLines("\r\n"), "\n");
  EXPECT_EQ(ToTerminalLines("lone\rreturn"), "lone\rreturn");
  EXPECT_EQ(ToTerminalLines(std::string("v\0x\r\n", 5)), std::string("v\0x\n", 4));
}

}  // namespace
}  // namespace tzv::cli
