// tzv-flash end to end on the virtual device: what it prints and its exit status.
#include "cli/flash_command.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/console_output.h"
#include "cli/run_recorder.h"
#include "json_lines.h"
#include "shipped_platform.h"
#include "sparse_file.h"
#include "update/sha256.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

using tzv::testing::AnyWith;
using tzv::testing::Events;
using tzv::testing::HasFields;
using tzv::testing::Json;
using tzv::testing::JsonLines;
using tzv::testing::ShippedPlatform;
using tzv::testing::TempDir;

// `text` (the system's narrow text) as --json gives it back to a script.
Json AsWritten(const std::string& text) {
  return Json::parse(JsonString(text));
}

// The look tzv-flash itself takes on this platform.
ImageFacts PlatformCheckImage(const std::string& path, const Interruption* stop = nullptr) {
  return CheckImage(path, stop);
}

// What the system calls a path that names nothing, in its own words.
std::string NoSuchFileReason() {
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

struct FlashRun {
  int status;
  std::string out;
  std::string err;
};

FlashRun FlashWith(const std::vector<std::string>& args, const BackendFactory& hardware,
                   bool terminal = false) {
  std::ostringstream out;
  std::ostringstream err;
  PlatformHooks platform = ShippedPlatform(out, err);
  platform.errIsTerminal = terminal;
  const int status = RunCommandLine(args, platform, hardware);
  return {status, out.str(), err.str()};
}

// No hardware backend here: a run that reaches for it finds no device.
FlashRun Flash(const std::vector<std::string>& args, bool terminal = false) {
  return FlashWith(
      args,
      [] {
        VirtualDeviceOptions absent;
        absent.identity.vendorId = 0x1234;
        return std::make_unique<VirtualDevice>(absent);
      },
      terminal);
}

// One run of tzv-flash: its arguments and what it must end with. "<image>"
// (a 3000-byte image), "<missing>" (no such file), "<dir>" (a folder) and
// "<fifo>" (a FIFO) stand for files each row makes in a folder of its own.
struct ExitCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;
};

// The row's name in CTest's listing, not its bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ExitCase> ExitCases() {
  std::vector<ExitCase> cases = {
      {"app_written",
       {"--simulate", "--app", "<image>"},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {"loader_written",
       {"--simulate", "--loader", "<image>", "--sim-version", "B7"},
       0,
       "Bios Version: B7\nUpdating, don't remove power.\n\nUpdate Success.\n"},
      {"app_rejected_at_select",
       {"--simulate", "--app", "<image>", "--sim-reject", "select"},
       1,
       "BootLoader Version: TZV BL 1.02\nError: Wrong application file!!!\nError: Updating "
       "abort!!!\n"},
      {"loader_too_large",
       {"--simulate", "--loader", "<image>", "--sim-capacity", "2048"},
       1,
       "Bios Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Wrong boot loader "
       "file!!!\nError: Updating abort!!!\n"},
      {"unplugged_mid_write",
       {"--simulate", "--app", "<image>", "--sim-unplug-after", "2"},
       1,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Device "
       "removed!!!\nError: Updating abort!!!\n"},
      {"silent_mid_write",
       {"--simulate", "--app", "<image>", "--sim-silent-after", "2", "--timeout", "0.5"},
       1,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nError: Device not "
       "responding!!!\nError: Updating abort!!!\n"},
      {"noise_dropped",
       {"--simulate", "--app", "<image>", "--sim-noise"},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {"no_hardware_device", {"--app", "<image>"}, 3, "Error: Can't open communication port!!!\n"},
      {"device_path_not_virtual",
       {"--simulate", "--app", "<image>", "--device", "/dev/hidraw9"},
       3,
       "Error: Can't open communication port!!!\n"},
      {"device_named",
       {"--simulate", "--app", "<image>", "--device", "VIRTUAL:TZV-0"},
       0,
       "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n"},
      {"missing_image",
       {"--simulate", "--app", "<missing>"},
       2,
       "Error: Can't open application file!!!\nError: Can't open <missing>: " + NoSuchFileReason() +
           "!!!\nError: Updating abort!!!\n"},
      {"folder_as_image",
       {"--simulate", "--loader", "<dir>"},
       2,
       "Error: Can't open boot loader file!!!\nError: Can't open <dir>: not a regular "
       "file!!!\nError: Updating abort!!!\n"},
      {"empty_image_path",
       {"--simulate", "--loader", ""},
       2,
       "Error: Can't open boot loader file!!!\nError: No image file was given!!!\nError: Updating "
       "abort!!!\n"},
      // Device text cannot forge a line or reach the terminal.
      {"device_text_escaped",
       {"--simulate", "--app", "<image>", "--sim-reject", "select", "--sim-version",
        "1\r\nUpdate Success.\x1b[2J"},
       1,
       "BootLoader Version: 1\\x0D\\x0AUpdate Success.\\x1B[2J\nError: Wrong application "
       "file!!!\nError: Updating abort!!!\n"},
      // Several boards: each line names its board; one failure fails the run.
      {"two_boards_none_chosen", {"--simulate", "--sim-devices", "2", "--app", "<image>"}, 4, ""},
      {"serial_chosen",
       {"--simulate", "--sim-devices", "3", "--app", "<image>", "--serial", "SIM0002", "-q"},
       0,
       "success\n"},
      {"serial_not_found",
       {"--simulate", "--sim-devices", "2", "--app", "<image>", "--serial", "SIM0009"},
       3,
       "Error: Can't open communication port!!!\n"},
      {"device_chosen_any_case",
       {"--simulate", "--sim-devices", "2", "--app", "<image>", "--device", "virtual:tzv-2", "-q"},
       0,
       "success\n"},
      {"all_one_rejected",
       {"--simulate", "--sim-devices", "3", "--sim-faulty", "2", "--sim-reject", "select", "--app",
        "<image>", "--all", "-q"},
       1,
       "SIM0001: success\nSIM0002: rejected\nSIM0003: success\n"},
      {"all_two_written",
       {"--simulate", "--sim-devices", "2", "--app", "<image>", "--all", "-q"},
       0,
       "SIM0001: success\nSIM0002: success\n"},
      // --all names the board on each line, even when there is only one.
      {"all_one_board_quiet",
       {"--simulate", "--app", "<image>", "--all", "-q"},
       0,
       "TZV-SIM-0001: success\n"},
      {"all_one_board_lines",
       {"--simulate", "--sim-devices", "1", "--app", "<image>", "--all"},
       0,
       "SIM0001: BootLoader Version: TZV BL 1.02\nSIM0001: Updating, don't remove power.\nSIM0001: "
       "Update Success.\n"},
      {"info", {"--simulate", "--info"}, 0, "BootLoader Version: TZV BL 1.02\n"},
      {"info_escaped",
       {"--simulate", "--info", "--sim-version", "X\n"},
       0,
       "BootLoader Version: X\\x0A\n"},
      {"info_two_boards", {"--simulate", "--sim-devices", "2", "--info"}, 4, ""},
      {"empty_device", {"--simulate", "--device", ""}, 2, ""},
      // A file that cannot be written is found before the device sees a command.
      {"save_in_no_folder",
       {"--simulate", "--app", "<image>", "--sim-save", "<dir>/no-folder/x.bin"},
       2,
       ""},
      {"simulate_with_value", {"--simulate=no", "--app", "<image>"}, 2, ""},
      {"list",
       {"--simulate", "--list"},
       0,
       "virtual:tzv-0  8865:8856  version 0200  serial TZV-SIM-0001  port sim-0\n"},
      {"list_no_hardware", {"--list"}, 3, ""},
      {"unknown_option", {"--bogus"}, 2, ""},
  };
#ifndef _WIN32
  const std::vector<ExitCase> posixCases = {
      // Never opened, so never waited on; nor measured as an empty image.
      {"fifo_as_image",
       {"--simulate", "--app", "<fifo>"},
       2,
       "Error: Can't open application file!!!\nError: Can't open <fifo>: not a regular "
       "file!!!\nError: Updating abort!!!\n"},
      {"device_node_as_image",
       {"--simulate", "--app", "/dev/zero"},
       2,
       "Error: Can't open application file!!!\nError: Can't open /dev/zero: not a regular "
       "file!!!\nError: Updating abort!!!\n"},
      {"save_to_fifo", {"--simulate", "--app", "<image>", "--sim-save", "<fifo>"}, 2, ""},
  };
  cases.insert(cases.end(), posixCases.begin(), posixCases.end());
#endif
  return cases;
}

// Every "<name>" of `paths` in `text` replaced by its path.
std::string WithPaths(std::string text,
                      const std::vector<std::pair<std::string, std::string>>& paths) {
  for (const auto& [name, path] : paths) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + path.size())) {
      text.replace(at, name.size(), path);
    }
  }
  return text;
}

class TzvFlashRuns : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TzvFlashRuns, ExitStatusesAndLog) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"<image>", dir.WriteImage("app.bin", 3000)},
      {"<missing>", (dir.path() / "missing.bin").string()},
      {"<dir>", dir.path().string()},
      {"<fifo>", (dir.path() / "fifo.bin").string()},
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo(paths[3].second.c_str(), 0600), 0);
#endif
  ExitCase c = GetParam();
  for (std::string& arg : c.args) arg = WithPaths(arg, paths);
  c.out = WithPaths(c.out, paths);
  SCOPED_TRACE(::testing::PrintToString(c.args));
  const FlashRun run = Flash(c.args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, c.out);
  // Without a terminal there is no progress bar.
  EXPECT_EQ(run.err.find("%  "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, TzvFlashRuns, ::testing::ValuesIn(ExitCases()),
                         [](const ::testing::TestParamInfo<ExitCase>& row) {
                           return row.param.name;
                         });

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

// One run, one device, one value: the device gets the image with the next
// value at the offset, marked taken; the same device again gets its own
// value, another the next one; several devices chosen at once share none.
TEST(TzvFlash, ASingleRunWritesTheNextValueIntoItsDevice) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string values = (dir.path() / "values.txt").string();
  std::ofstream(values, std::ios::binary) << "C0FFEE01\nC0FFEE02\n";
  const std::string saved = (dir.path() / "received.bin").string();
  const std::vector<std::string> patch = {"--simulate", "--app",          image,  "--sim-save",
                                          saved,        "--patch-offset", "0x10", "--patch-values",
                                          values};
  struct Case {
    std::vector<std::string> device;
    std::uint8_t last;  // the value's last byte; 0: none is left
  };
  const std::vector<Case> cases = {
      {{}, 0x01},  // TZV-SIM-0001
      {{}, 0x01},  // the same board again
      {{"--sim-devices", "2", "--serial", "SIM0001"}, 0x02},
      {{"--sim-devices", "2", "--serial", "SIM0002"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = patch;
    args.insert(args.end(), c.device.begin(), c.device.end());
    const FlashRun run = Flash(args);
    if (c.last == 0) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("every value of " + values + ".used is used"), std::string::npos)
          << run.err;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> expected = tzv::testing::ReadFile(image);
    expected.resize(768, 0xFF);
    expected[16] = 0xC0;
    expected[17] = 0xFF;
    expected[18] = 0xEE;
    expected[19] = c.last;
    EXPECT_EQ(tzv::testing::ReadFile(saved), expected);
  }
  const FlashRun several =
      Flash({"--simulate", "--sim-devices", "2", "--port", "sim-1,sim-2", "--app", image,
             "--patch-offset", "16", "--patch-values", values});
  EXPECT_EQ(several.status, 2);
  EXPECT_NE(several.err.find("gives one device one value, and 2 are chosen"), std::string::npos)
      << several.err;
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
  const int status = RunCommandLine({"--app", image, "--wait"}, ShippedPlatform(out, err),
                                    [] { return std::make_unique<LatePlug>(); });
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(out.str(),
            "BootLoader Version: TZV BL 1.02\nUpdating, don't remove power.\nUpdate Success.\n");
  EXPECT_NE(err.str().find("Waiting for the device"), std::string::npos);
}

// Stands in for Ctrl+C: interrupts once, from a thread of its own, as soon as
// `moment` has come (it blocks until then). As a real watch does, the
// handle it returns waits for that thread once released.
InterruptHook InterruptWhen(std::function<void()> moment) {
  return [moment](std::function<void()> onInterrupt) {
    auto interrupter =
        std::make_shared<std::thread>([moment, onInterrupt = std::move(onInterrupt)] {
          moment();
          onInterrupt();
        });
    return std::shared_ptr<void>(nullptr, [interrupter](void*) { interrupter->join(); });
  };
}

InterruptHook InterruptAtOnce() {
  return InterruptWhen([] {});
}

// Blocks until `flag` is set.
void AwaitFlag(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(TzvFlash, InterruptAbortsTheUpdate) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  std::ostringstream out;
  std::ostringstream err;
  // A device that falls silent: only the interrupt ends this update soon.
  auto device = std::make_shared<std::atomic<VirtualDevice*>>(nullptr);
  const auto silent = [device] {
    VirtualDeviceOptions options;
    options.silentAfterChunk = 1;
    auto made = std::make_unique<VirtualDevice>(options);
    device->store(made.get());
    return made;
  };
  const auto silenced = [device] {
    while (device->load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device->load()->WaitForReports(4, std::chrono::seconds(30));
  };
  PlatformHooks platform = ShippedPlatform(out, err);
  platform.watchInterrupts = InterruptWhen(silenced);
  const int status = RunCommandLine({"--app", image, "--timeout", "600"}, platform, silent);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.str().ends_with("Error: Updating abort!!!\n")) << out.str();
  EXPECT_NE(err.str().find("interrupted"), std::string::npos);
}

// The device, unplugged, tells when the run starts waiting for it.
class AwaitedDevice : public HidBackend {
 public:
  explicit AwaitedDevice(std::shared_ptr<std::atomic<bool>> waiting)
      : waiting_(std::move(waiting)) {
    device_.Unplug();
  }
  std::vector<HidDeviceInfo> Enumerate() override { return device_.Enumerate(); }
  OpenResult Open(const std::string& path) override { return device_.Open(path); }
  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    std::unique_ptr<DeviceMonitor> monitor = device_.StartMonitor(std::move(sink));
    waiting_->store(true);
    return monitor;
  }

 private:
  VirtualDevice device_;
  std::shared_ptr<std::atomic<bool>> waiting_;
};

TEST(TzvFlash, InterruptEndsTheWaitForTheDevice) {
  TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
  const auto waiting = std::make_shared<std::atomic<bool>>(false);
  PlatformHooks platform = ShippedPlatform(out, err);
  platform.watchInterrupts = InterruptWhen([waiting] { AwaitFlag(*waiting); });
  const int status = RunCommandLine({"--app", dir.WriteImage("a.bin", 10), "--wait"}, platform,
                                    [waiting] { return std::make_unique<AwaitedDevice>(waiting); });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("interrupted"), std::string::npos);
}

// An interrupt while the image is still being looked at (seconds, for a
// large one) ends the look and the run: nothing was sent, and the result
// says why.
TEST(TzvFlash, InterruptDuringTheLookAtTheImage) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 300);
  std::ostringstream out;
  std::ostringstream err;
  // The look goes on until the interrupt comes, as a long one would.
  const auto slowLook = [](const std::string& path, const Interruption* stop) {
    while (!stop->happened()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PlatformCheckImage(path, stop);
  };
  PlatformHooks platform = ShippedPlatform(out, err);
  platform.watchInterrupts = InterruptAtOnce();
  platform.checkImage = slowLook;
  const int status = RunCommandLine({"--app", image, "--json"}, platform,
                                    [] { return std::make_unique<VirtualDevice>(); });
  EXPECT_EQ(status, 2);
  // The result alone: no device was looked for.
  const std::vector<Json> lines = JsonLines(out.str());
  ASSERT_FALSE(lines.empty()) << out.str();
  EXPECT_TRUE(HasFields(lines.front(), {{"event", "result"},
                                        {"serial", nullptr},
                                        {"path", nullptr},
                                        {"port", nullptr},
                                        {"status", "interrupted"},
                                        {"exit", 2}}))
      << out.str();
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A mistake gets its reason and where to read more, not the whole usage text.
TEST(TzvFlash, UsageErrorIsOneLineAndAPointer) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--wait", "-1", "--app", "a"}, {"--json=yes"}}) {
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("tzv-flash: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'tzv-flash --help' for more information.\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

TEST(TzvFlash, HelpAndVersion) {
  const FlashRun help = Flash({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sim-unplug-after"), std::string::npos);
  // The exit table, for whoever scripts it.
  EXPECT_NE(
      help.out.find("4  several devices match and nothing chose one, or the device is in use"),
      std::string::npos);
  const FlashRun version = Flash({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tzv-flash 2.0.1.1\n");
}

// A slow device on a 20-column terminal, standard output and error on one
// stream as on a terminal: the bar fits, is redrawn about ten times a second
// at most, and is cleared before every other line.
TEST(TzvFlash, ProgressBarFitsIsThrottledAndClearedBeforeOutput) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 64 * 256);
  std::ostringstream both;
  const auto started = std::chrono::steady_clock::now();
  PlatformHooks platform = ShippedPlatform(both, both);
  platform.errIsTerminal = true;
  platform.terminalColumns = [] { return std::size_t{20}; };
  const int status = RunCommandLine({"--app", image}, platform, [] {
    VirtualDeviceOptions slow;
    slow.replyDelay = std::chrono::milliseconds(1);
    return std::make_unique<VirtualDevice>(slow);
  });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(status, 0);
  const std::string text = both.str();
  std::size_t draws = 0;
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    if (text.compare(at, 4, "\r\033[K") == 0) continue;  // a clearing
    ++draws;
    const std::size_t end = text.find("\033[K", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at - 1, 19u) << text.substr(at + 1, end - at - 1);
  }
  EXPECT_GE(draws, 1u);
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  EXPECT_LE(draws, static_cast<std::size_t>(tenths) + 2) << text;
  // Every log line starts a line of its own: after a line end or a clearing.
  for (const char* line : {"Updating, don't remove power.\n", "Update Success.\n"}) {
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(text[at - 1] == '\n' || text.compare(at - 4, 4, "\r\033[K") == 0) << text;
  }
}

// --info writes nothing, and names a device that does not answer in time.
TEST(TzvFlash, InfoAsksForTheVersionOnly) {
  const FlashRun run =
      FlashWith({"--info", "-v"}, [] { return std::make_unique<VirtualDevice>(); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "BootLoader Version: TZV BL 1.02\n");
  // -v: both reports, in hex, on standard error.
  EXPECT_NE(run.err.find(" virtual:tzv-0 > 00 30 00"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" virtual:tzv-0 < 00 30 0b 54 5a 56"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(" > ", run.err.find(" > ") + 1), std::string::npos) << run.err;

  const FlashRun slow = FlashWith({"--info", "--timeout", "0.2", "--json"}, [] {
    VirtualDeviceOptions options;
    options.replyDelay = std::chrono::seconds(5);
    return std::make_unique<VirtualDevice>(options);
  });
  EXPECT_EQ(slow.status, 1);
  EXPECT_TRUE(AnyWith(Events(slow.out, "log"), {{"text", "Error: Device not responding!!!"}}))
      << slow.out;
  EXPECT_TRUE(AnyWith(Events(slow.out, "result"), {{"status", "not-responding"}, {"exit", 1}}))
      << slow.out;
}

// An image changed in place while it is being written and put back before
// the end (a build rewriting the same name twice): the file is as it was, but
// the device got part of each. No success, and the sha256 given is that of
// the bytes the device got.
TEST(TzvFlash, ImageChangedAndRestoredDuringTheWriteIsNoSuccess) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 40 * 256);
  const std::vector<std::uint8_t> original = tzv::testing::ReadFile(image);
  std::vector<std::uint8_t> changed = original;
  std::copy_n("a new image", 11, changed.begin() + 5000);
  const auto write = [image](const std::vector<std::uint8_t>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  const auto chunks = std::make_shared<std::atomic<int>>(0);
  const BackendFactory changingDevice = [write, original, changed, chunks] {
    // Changed as the first data chunk goes out, restored once block 30 is.
    auto observed = std::make_unique<ObservedBackend>(std::make_unique<VirtualDevice>());
    observed->AddListener(
        TraceListener([write, original, changed, chunks](const std::string& line) {
          if (line.find(" > 00 35 ") == std::string::npos) return;
          const int chunk = ++*chunks;
          if (chunk == 1) write(changed);
          if (chunk == 30 * 8) write(original);
        }));
    return observed;
  };
  const FlashRun run = FlashWith({"--app", image, "--json"}, changingDevice);
  ASSERT_GE(chunks->load(), 30 * 8);
  EXPECT_EQ(tzv::testing::ReadFile(image), original);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(
      AnyWith(Events(run.out, "log"),
              {{"text", AsWritten("Error: " + image + " changed while it was being written!!!")}}))
      << run.out;
  // The sha256 of `changed`.
  EXPECT_TRUE(
      AnyWith(Events(run.out, "result"),
              {{"status", "write-failed"},
               {"exit", 1},
               {"image", AsWritten(image)},
               {"sha256", "cb1ac3087d859228e7e7a1d4222ebdbdce98f3571fff5a7682853b5a0f0f34de"},
               {"bytes", 10240}}))
      << run.out;

  // Left alone, the same image is written as before.
  const FlashRun again =
      FlashWith({"--app", image, "-q"}, [] { return std::make_unique<VirtualDevice>(); });
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "success\n");
}

#ifdef __linux__
// A file whose size and content disagree (every /proc file says 0 bytes):
// what is reported, saved and sent is one measurement of its bytes.
TEST(TzvFlash, AFileWhoseSizeLagsItsContentIsWrittenAsRead) {
  TempDir dir;
  const std::string saved = (dir.path() / "saved.bin").string();
  const std::vector<std::uint8_t> content = tzv::testing::ReadFile("/proc/version");
  ASSERT_FALSE(content.empty());
  const FlashRun run =
      Flash({"--simulate", "--app", "/proc/version", "--json", "--sim-save", saved});
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::uint8_t> padded = content;
  padded.resize(BlockCountFor(content.size()) * kBlockSize, 0xFF);
  EXPECT_EQ(tzv::testing::ReadFile(saved), padded);
  Sha256 hash;
  hash.Update(content);
  EXPECT_TRUE(AnyWith(Events(run.out, "result"), {{"status", "success"},
                                                  {"exit", 0},
                                                  {"image", "/proc/version"},
                                                  {"sha256", hash.HexDigest()},
                                                  {"bytes", content.size()}}))
      << run.out;
}
#endif

// tzv-flash's standard output is the window's log: an image refused before
// any device is touched gives the lines the window's worker logs for it, in
// the same order, with the same exit status as before (2).
TEST(TzvFlash, ImageRefusalsPrintTheWindowsLines) {
  TempDir dir;
  const std::string empty = dir.WriteImage("empty.bin", 0);
  std::vector<std::string> paths = {(dir.path() / "missing.bin").string(), dir.path().string(), "",
                                    empty};
  // Beyond what a length can carry: a sparse file, no room taken.
  const std::string huge = (dir.path() / "huge.bin").string();
  tzv::testing::MakeSparseFile(huge, 5ull << 30);
  paths.push_back(huge);
#ifndef _WIN32
  const std::string fifo = (dir.path() / "fifo.bin").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  paths.push_back("/dev/null");
#endif
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      tzv::testing::UpdateRig window;
      ASSERT_EQ(window.Run(target, path), false);
      std::string windowLog;
      for (const std::string& line : window.owner.Lines()) windowLog += ToTerminalLines(line);
      const FlashRun run =
          Flash({"--simulate", target == TargetLoader ? "--loader" : "--app", path});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, windowLog);
      EXPECT_TRUE(run.out.ends_with("Error: Updating abort!!!\n")) << run.out;
      if (path == empty) {
        EXPECT_NE(run.out.find("Error: Can't open " + empty + ": the file is empty!!!\n"),
                  std::string::npos)
            << run.out;
      }
    }
  }
}

// The result of a refused image says what the look knew of it: the size of
// a file too large to write (its digest never taken), nothing of one that
// could not be opened.
TEST(TzvFlash, ARefusedImagesResultKeepsWhatTheLookKnew) {
  TempDir dir;
  const std::string huge = (dir.path() / "huge.bin").string();
  tzv::testing::MakeSparseFile(huge, 5ull << 30);
  const std::string missing = (dir.path() / "missing.bin").string();
  struct Case {
    std::string path;
    std::string facts;
  };
  for (const Case& c : {Case{huge, R"("sha256":null,"bytes":5368709120,"blocks":)"},
                        Case{missing, R"("sha256":null,"bytes":null,"blocks":null,)"}}) {
    SCOPED_TRACE(c.path);
    const FlashRun run = Flash({"--simulate", "--app", c.path, "--json"});
    EXPECT_EQ(run.status, 2);
    const std::size_t result = run.out.find(R"({"event":"result",)");
    ASSERT_NE(result, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("status":"image-error","exit":2,)", result), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(c.facts, result), std::string::npos) << run.out;
  }
}

// An image emptied between tzv-flash's look at it and the update's own
// reading: the update refuses it as the look would have, and the device
// never hears a length of 0.
TEST(TzvFlash, ImageEmptiedAfterTheLookIsRefusedBeforeTheDevice) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 300);
  const auto lookThenEmpty = [](const std::string& path, const Interruption* stop) {
    const ImageFacts facts = PlatformCheckImage(path, stop);
    std::filesystem::resize_file(path, 0);
    return facts;
  };
  const auto sent = std::make_shared<std::atomic<int>>(0);
  const BackendFactory counted = [sent] {
    auto observed = std::make_unique<ObservedBackend>(std::make_unique<VirtualDevice>());
    observed->AddListener(TraceListener([sent](const std::string& line) {
      if (line.find(" > ") != std::string::npos) ++*sent;
    }));
    return observed;
  };
  std::ostringstream out;
  std::ostringstream err;
  PlatformHooks platform = ShippedPlatform(out, err);
  platform.checkImage = lookThenEmpty;
  const int status = RunCommandLine({"--loader", image, "--json"}, platform, counted);
  EXPECT_EQ(status, 2) << err.str();
  EXPECT_EQ(sent->load(), 0);
  const std::string text = out.str();
  for (const std::string& line : {std::string("Error: Can't open boot loader file!!!"),
                                  "Error: Can't open " + image + ": the file is empty!!!",
                                  std::string("Error: Updating abort!!!")}) {
    EXPECT_TRUE(AnyWith(Events(text, "log"), {{"text", AsWritten(line)}})) << line << '\n' << text;
  }
  // The result speaks of the bytes the update read: none.
  EXPECT_TRUE(
      AnyWith(Events(text, "result"),
              {{"status", "image-error"},
               {"exit", 2},
               {"image", AsWritten(image)},
               {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
               {"bytes", 0},
               {"blocks", 0}}))
      << text;
}

// --sim-save records the board that was written: the chosen one, each one
// of --all in a file of its own, and none when nothing was written.
TEST(TzvFlash, SimSaveFollowsTheChoice) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  std::vector<std::uint8_t> padded = tzv::testing::ReadFile(image);
  padded.resize(768, 0xFF);
  const std::string save = (dir.path() / "saved.bin").string();
  const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p'};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> written;  // files that hold the padded image
    bool saveUntouched;                // FILE itself keeps what it held
  };
  const std::vector<Case> cases = {
      {{"--sim-devices", "3", "--serial", "SIM0002"}, 0, {save}, false},
      {{"--sim-devices", "3", "--device", "virtual:tzv-3"}, 0, {save}, false},
      {{}, 0, {save}, false},
      {{"--sim-devices", "2", "--all"}, 0, {save + ".SIM0001", save + ".SIM0002"}, true},
      {{"--all"}, 0, {save + ".TZV-SIM-0001"}, true},
      // Nothing chosen, nothing found, an image refused: nothing written.
      {{"--sim-devices", "2"}, 4, {}, true},
      {{"--sim-devices", "2", "--serial", "SIM0009"}, 3, {}, true},
  };
  for (const bool existed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (existed ? " over a file" : ""));
      std::filesystem::remove_all(dir.path() / "out");
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("saved.bin"))
          std::filesystem::remove(entry.path());
      }
      if (existed) {
        std::ofstream file(save, std::ios::binary);
        file.write(reinterpret_cast<const char*>(before.data()), 4);
      }
      std::vector<std::string> args = {"--simulate", "--app", image, "--sim-save", save, "-q"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(Flash(args).status, c.status);
      for (const std::string& file : c.written) EXPECT_EQ(tzv::testing::ReadFile(file), padded);
      if (c.saveUntouched) {
        EXPECT_EQ(std::filesystem::exists(save), existed);
        if (existed) {
          EXPECT_EQ(tzv::testing::ReadFile(save), before);
        }
      }
      std::size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files += entry.path().filename().string().starts_with("saved.bin") ? 1 : 0;
      }
      EXPECT_EQ(files, c.written.size() + (c.saveUntouched && existed ? 1 : 0));
    }
  }
  const FlashRun refused =
      Flash({"--simulate", "--app", (dir.path() / "none").string(), "--sim-save", save});
  EXPECT_EQ(refused.status, 2);
}

// An unknown --serial names the boards that are there, as a missing choice
// does.
TEST(TzvFlash, UnknownSerialNamesThePresentOnes) {
  TempDir dir;
  const FlashRun run = Flash({"--simulate", "--sim-devices", "2", "--serial", "SIM0009", "--app",
                              dir.WriteImage("a.bin", 100)});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "Error: Can't open communication port!!!\n");
  EXPECT_NE(run.err.find("no device has serial SIM0009"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  virtual:tzv-1  serial SIM0001\n  virtual:tzv-2  serial SIM0002\n"),
            std::string::npos)
      << run.err;
}

// A standard output slower than the update (a terminal scrolling, a pipe
// to a slow reader): events still come out in the order the engine made
// them, and -v's time stamps never go backwards.
class SlowBuffer : public std::streambuf {
 public:
  std::string text;  // the writer's alone; read once the run has ended

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    // The first line is slow to go: the update runs ahead meanwhile.
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    text.append(bytes, static_cast<std::size_t>(count));
    return count;
  }
};

TEST(TzvFlash, EventsComeOutInTheOrderTheEngineMadeThem) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 256 * 1024);
  SlowBuffer slow;
  std::ostream out(&slow);
  std::ostringstream err;
  const int status = RunCommandLine({"--loader", image, "--json", "-v"}, ShippedPlatform(out, err),
                                    [] { return std::make_unique<VirtualDevice>(); });
  ASSERT_EQ(status, 0) << err.str();
  const std::vector<Json> lines = JsonLines(slow.text);
  const auto first = [&lines](const auto& holds) {
    return std::find_if(lines.begin(), lines.end(), holds) - lines.begin();
  };
  const auto saying = [](const std::string& text) {
    return
        [text](const Json& line) { return line.value("text", "").find(text) != std::string::npos; };
  };
  const auto version = first(saying("Bios Version:"));
  const auto progress =
      first([](const Json& line) { return line.value("event", "") == "progress"; });
  const auto success = first(saying("Update Success."));
  EXPECT_LT(version, progress) << slow.text;
  EXPECT_LT(progress, success) << slow.text;
  EXPECT_TRUE(
      HasFields(lines[static_cast<std::size_t>(success) - 2], {{"block", 1024}, {"blocks", 1024}}))
      << slow.text;
  // -v: the worker's and the reader's lines, each stamped, in time order.
  std::istringstream trace(err.str());
  double last = 0;
  std::size_t stamped = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find(" virtual:tzv-0 ") == std::string::npos) continue;
    const double stamp = std::stod(line);
    EXPECT_GE(stamp, last) << line;
    last = stamp;
    ++stamped;
  }
  EXPECT_GE(stamped, 2u * 8 * 1024);
}

TEST(TzvFlash, DeviceHeldByAnotherProgramIsBusy) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 300);
  const BackendFactory held = [] {
    VirtualDeviceOptions options;
    options.heldElsewhere = true;
    return std::make_unique<VirtualDevice>(options);
  };
  const FlashRun run = FlashWith({"--app", image}, held);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out,
            "Error: Can't open communication port!!!\nError: Can't open virtual:tzv-0: the device "
            "is in use by another program!!!\n");
  const FlashRun info = FlashWith({"--info", "--json", "-q"}, held);
  EXPECT_EQ(info.status, 4);
  EXPECT_TRUE(AnyWith(Events(info.out, "result"), {{"status", "busy"}, {"exit", 4}})) << info.out;
}

// --device naming a node that holds some other device: the port line, then
// what was found there; nothing is opened.
TEST(TzvFlash, DeviceNamingAnotherDeviceSaysWhatIsThere) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 300);
  struct Case {
    std::uint16_t vendor, product, version;
    const char* found;
  };
  for (const Case& c : {Case{0x1234, 0x8856, 0x0200, "1234:8856 version 0200"},
                        Case{0x8865, 0x0001, 0x0200, "8865:0001 version 0200"},
                        Case{0x8865, 0x8856, 0x0201, "8865:8856 version 0201"}}) {
    const BackendFactory other = [&c] {
      VirtualDeviceOptions options;
      options.identity.vendorId = c.vendor;
      options.identity.productId = c.product;
      options.identity.versionNumber = c.version;
      return std::make_unique<VirtualDevice>(options);
    };
    for (const char* mode : {"--app", "--info"}) {
      std::vector<std::string> args = {mode, "--device", "virtual:tzv-0"};
      if (std::string(mode) == "--app") args.insert(args.begin() + 1, image);
      const FlashRun run = FlashWith(args, other);
      EXPECT_EQ(run.status, 3) << c.found;
      EXPECT_EQ(run.out, std::string("Error: Can't open communication port!!!\nError: "
                                     "virtual:tzv-0 is ") +
                             c.found + ", not 8865:8856 version 0200!!!\n");
    }
  }
  // Another node, or no --device: nothing was named, so nothing more is said.
  const FlashRun elsewhere = Flash({"--app", image, "--device", "virtual:tzv-9"});
  EXPECT_EQ(elsewhere.out, "Error: Can't open communication port!!!\n");
  const FlashRun unnamed = Flash({"--app", image});
  EXPECT_EQ(unnamed.out, "Error: Can't open communication port!!!\n");
  // Something that is there but no device at all: a slip worth naming.
  std::vector<std::string> notDevices = {image};
#ifndef _WIN32
  notDevices.push_back("/dev/null");
#endif
  for (const std::string& path : notDevices) {
    const FlashRun run = Flash({"--simulate", "--app", image, "--device", path});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Error: Can't open communication port!!!\nError: " + path +
                           " is not a HID device!!!\n");
  }
}

// What a script relies on: one object per line, a device event first, the
// result last with every field.
TEST(TzvFlash, JsonLines) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 1000);
  const FlashRun run = Flash({"--simulate", "--sim-devices", "2", "--sim-faulty", "2",
                              "--sim-unplug-after", "4", "--all", "--json", "--app", image});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(
      lines[0],
      R"({"event":"device","serial":"SIM0001","path":"virtual:tzv-1","port":"sim-1","vendor":"8865",)"
      R"("product":"8856","version":"0200"})");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
  }
  const std::vector<Json> results = Events(run.out, "result");
  for (const Json& result : results) {
    const bool first = result.value("serial", Json()) == "SIM0001";
    EXPECT_TRUE(HasFields(result, first ? Json{{"status", "success"}, {"exit", 0}}
                                        : Json{{"status", "removed"}, {"exit", 1}}))
        << result;
    EXPECT_TRUE(HasFields(result, {{"image", AsWritten(image)}})) << result;
    EXPECT_TRUE(result.contains("sha256") && result["sha256"].is_string()) << result;
    EXPECT_TRUE(HasFields(result, {{"bytes", 1000}, {"blocks", 4}})) << result;
    EXPECT_TRUE(result.contains("seconds") && result["seconds"].is_number()) << result;
  }
  EXPECT_EQ(results.size(), 2u);
  EXPECT_TRUE(AnyWith(Events(run.out, "log"), {{"text", "Error: Device removed!!!"}})) << run.out;
  EXPECT_TRUE(AnyWith(Events(run.out, "progress"), {{"serial", "SIM0001"},
                                                    {"path", "virtual:tzv-1"},
                                                    {"port", "sim-1"},
                                                    {"block", 4},
                                                    {"blocks", 4}}))
      << run.out;

  const FlashRun ambiguous = Flash({"--simulate", "--sim-devices", "2", "--json", "--app", image});
  EXPECT_EQ(ambiguous.status, 4);
  const std::vector<Json> refused = Events(ambiguous.out, "result");
  EXPECT_TRUE(AnyWith(refused, {{"status", "ambiguous"}, {"exit", 4}})) << ambiguous.out;
  // The candidates, the first of two or more in full.
  const Json firstCandidate = {{"serial", "SIM0001"}, {"path", "virtual:tzv-1"}, {"port", "sim-1"}};
  EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const Json& result) {
    const auto devices = result.find("devices");
    return devices != result.end() && devices->is_array() && devices->size() >= 2 &&
           (*devices)[0] == firstCandidate;
  })) << ambiguous.out;
}

std::string DigestOfFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = tzv::testing::ReadFile(path);
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

// --port chooses boards by where they are plugged in; --expect-sha256 refuses
// any other image before a board is touched.
TEST(TzvFlash, PortsAndTheExpectedImage) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 1000);
  const std::string digest = DigestOfFile(image);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong(64, '0');
  struct Case {
    std::vector<std::string> extra;
    int status;
    std::vector<std::string> written;  // the serials with a "success" result
    Json shown;                        // fields that one line of the output has
    std::string told;                  // words of a log line's text, or nothing
  };
  const std::vector<Case> cases = {
      {{"--port", "sim-2"}, 0, {"SIM0002"}, {{"port", "sim-2"}}, ""},
      {{"--port", "sim-1,sim-3"}, 0, {"SIM0001", "SIM0003"}, {{"port", "sim-3"}}, ""},
      {{"--port", "sim-9"}, 3, {}, {{"text", "Error: Can't open communication port!!!"}}, ""},
      {{"--port", "sim-2", "--expect-sha256", upper}, 0, {"SIM0002"}, {{"sha256", digest}}, ""},
      {{"--port", "sim-2", "--expect-sha256", wrong},
       2,
       {},
       {{"event", "log"}},
       ": its SHA-256 is " + digest + ", not the expected " + wrong + "!!!"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--simulate", "--sim-devices", "3", "--json", "--app", image};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const FlashRun run = Flash(args);
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.status, c.status);
    const std::vector<Json> lines = JsonLines(run.out);
    EXPECT_TRUE(AnyWith(lines, c.shown)) << c.shown;
    if (!c.told.empty()) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Json& line) {
        return line.value("event", "") == "log" &&
               line.value("text", "").find(c.told) != std::string::npos;
      })) << c.told;
    }
    std::vector<std::string> written;
    for (const Json& result : Events(run.out, "result")) {
      const Json serial = result.value("serial", Json());
      if (result.value("status", "") == "success" && serial.is_string()) {
        written.push_back(serial.get<std::string>());
      }
    }
    std::sort(written.begin(), written.end());  // several boards end in any order
    EXPECT_EQ(written, c.written);
    // A refused image never reaches a board.
    if (c.status == 2) {
      EXPECT_TRUE(Events(run.out, "device").empty());
    }
  }
}

// A --port that no hub has can never get a board: the run says so on
// standard error before it looks for boards, and goes on as it would. A port
// named twice is a usage error, before anything is touched.
TEST(TzvFlash, PortsNoHubHasAreToldAndTwiceRefused) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 1000);
  const std::string told = " on this machine (--list shows each board's port)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole line told, or "" for none
  };
  const std::vector<Case> cases = {
      {{"--app", image, "--port", "sim-9"}, 3, "tzv-flash: no USB port 'sim-9'" + told},
      {{"--app", image, "--port", "sim-2,SIM-1"}, 0, "tzv-flash: no USB port 'SIM-1'" + told},
      {{"--app", image, "--port", "sim-1 ,sim-0,sim-3"},
       0,
       "tzv-flash: no USB ports 'sim-1 ', 'sim-0'" + told},
      {{"--app", image, "--port", "sim-4"}, 0, ""},
      // Through the trace's backend too.
      {{"--app", image, "-v", "--port", "sim-5"}, 3, "tzv-flash: no USB port 'sim-5'" + told},
      {{"--info", "--port", "sim-1 "}, 3, "tzv-flash: no USB port 'sim-1 '" + told},
      {{"--list", "--port", "sim-10"}, 3, "tzv-flash: no USB port 'sim-10'" + told},
      {{"--list", "--port", "sim-1"}, 0, ""},
      {{"--app", image, "--port", "sim-1,sim-2,sim-1"},
       2,
       "tzv-flash: --port names the port 'sim-1' twice: give each port once\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--simulate", "--sim-devices", "4", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const FlashRun run = Flash(args);
    SCOPED_TRACE(::testing::PrintToString(c.args) + "\n" + run.out + run.err);
    EXPECT_EQ(run.status, c.status);
    if (c.err.empty()) {
      EXPECT_EQ(run.err.find("no USB port"), std::string::npos);
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos);
    }
    if (c.status == 2) {
      EXPECT_TRUE(Events(run.out, "device").empty());
    }
  }
}

}  // namespace
}  // namespace tzv::cli
