// tzv-flash --station on a bench of virtual boards that the test plugs in and
// pulls out as an operator would: what each board receives, what the log
// keeps, what the script reads and the exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/flash_command.h"
#include "cli/image_check.h"
#include "json_lines.h"
#include "sim/virtual_device.h"
#include "station_run.h"
#include "update/sha256.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

using namespace std::chrono_literals;
using tzv::testing::AnyWith;
using tzv::testing::Events;
using tzv::testing::Json;
using tzv::testing::JsonLines;
using tzv::testing::TempDir;

// "2-" and 3 as "2-3": built by appending, as GCC 12 for i686 warns falsely
// of overlapping copies in a chain of operator+.
std::string Numbered(std::string prefix, std::uint64_t number) {
  prefix.append(std::to_string(number));
  return prefix;
}

// Ports with a board or none: each plug is a new board on a new node, as the
// system gives a replugged board a node of its own.
class Bench : public HidBackend {
 public:
  struct Plugged {
    std::unique_ptr<VirtualDevice> device;
    std::unique_ptr<DeviceMonitor> monitor;
    std::string port;
  };

  // A board with `serial` on `port`, with the faults of `options`; its node's path.
  std::string Plug(const std::string& port, const std::string& serial,
                   VirtualDeviceOptions options = {}) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = Numbered("virtual:bench-", ++plugs_);
      options.identity.path = path;
      options.identity.port = port;
      options.identity.serialNumber = serial;
      Plugged& plugged = boards_[port];
      if (plugged.device) {
        plugged.device->Unplug();
        plugged.monitor.reset();
      }
      plugged.device = std::make_unique<VirtualDevice>(options);
      plugged.port = port;
      plugged.monitor =
          plugged.device->StartMonitor([this](DeviceNotice notice) { Deliver(notice); });
    }
    Deliver({kDeviceArrival, kDevTypeDeviceInterface, path});
    return path;
  }

  void Pull(const std::string& port) {
    std::unique_ptr<VirtualDevice> leaving;
    {
      std::lock_guard lock(mutex_);
      const auto found = boards_.find(port);
      if (found == boards_.end()) return;
      found->second.monitor.reset();
      leaving = std::move(found->second.device);
      boards_.erase(found);
      gone_.push_back(nullptr);
    }
    const std::string path = leaving->Enumerate().empty() ? "" : leaving->Enumerate()[0].path;
    leaving->Unplug();
    Deliver({kDeviceRemoveComplete, kDevTypeDeviceInterface, path});
    std::lock_guard lock(mutex_);
    gone_.back() = std::move(leaving);  // its connections may still be held
  }

  // The board on `port` has been sent the whole image (its last chunk answered).
  bool WaitWritten(const std::string& port, std::uint32_t chunks, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        const auto found = boards_.find(port);
        if (found != boards_.end() && found->second.device->dataChunks() >= chunks &&
            found->second.device->WaitForRepliesRead(0ms))
          return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  ImageDigest Received(const std::string& port) {
    std::lock_guard lock(mutex_);
    return boards_.at(port).device->ReceivedImageDigest();
  }
  std::uint32_t Chunks(const std::string& port) {
    std::lock_guard lock(mutex_);
    return boards_.at(port).device->dataChunks();
  }

  std::vector<HidDeviceInfo> Enumerate() override {
    std::lock_guard lock(mutex_);
    std::vector<HidDeviceInfo> present;
    for (auto& [port, plugged] : boards_) {
      for (HidDeviceInfo& info : plugged.device->Enumerate()) present.push_back(std::move(info));
    }
    return present;
  }

  OpenResult Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    for (auto& [port, plugged] : boards_) {
      const std::vector<HidDeviceInfo> listed = plugged.device->Enumerate();
      if (listed.empty() || listed[0].path != path) continue;
      if (refusedOpens_[port] > 0) {
        --refusedOpens_[port];
        return {nullptr, "Permission denied"};
      }
      return plugged.device->Open(path);
    }
    return {nullptr, "No such device"};
  }

  // The next `count` opens of the board on `port` fail, as a node whose
  // rights udev has not set yet.
  void RefuseOpens(const std::string& port, int count) {
    std::lock_guard lock(mutex_);
    refusedOpens_[port] = count;
  }

  std::unique_ptr<DeviceMonitor> StartMonitor(NoticeSink sink) override {
    std::lock_guard lock(sinkMutex_);
    sinks_.push_back(std::move(sink));
    return std::make_unique<DeviceMonitor>();
  }

 private:
  void Deliver(const DeviceNotice& notice) {
    std::lock_guard lock(sinkMutex_);
    for (const NoticeSink& sink : sinks_) sink(notice);
  }

  std::mutex mutex_;
  std::map<std::string, Plugged> boards_;
  std::vector<std::unique_ptr<VirtualDevice>> gone_;
  std::uint64_t plugs_ = 0;
  std::map<std::string, int> refusedOpens_;
  std::mutex sinkMutex_;
  std::vector<NoticeSink> sinks_;
};

using tzv::testing::StationRun;

// A station on `bench`, its records kept in memory, on the host "bench-host".
// `logOpens` false: the --log file cannot be opened. `terminal`: standard
// error is a terminal of 80 columns and 24 rows.
StationRun OnBench(Bench& bench, std::vector<std::string> args, bool logOpens = true,
                   bool terminal = false) {
  tzv::testing::StationSetup setup;
  setup.hardware = &bench;
  setup.logOpens = logOpens;
  setup.terminal = terminal;
  setup.hostName = "bench-host";
  return StationRun(std::move(args), std::move(setup));
}

std::vector<std::string> StationArgs(const std::string& image,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--station",   "--app",  image,       "--log",
                                   "shift.jsonl", "--json", "--timeout", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// What a board holds after the image at `path` (as it is now) was written.
ImageDigest PaddedDigest(const std::string& path) {
  const std::vector<std::uint8_t> padded = tzv::testing::Padded(tzv::testing::ReadFile(path));
  Sha256 hash;
  hash.Update(padded);
  return {padded.size(), hash.HexDigest()};
}

// Give the station a moment to see what the test did; what must not happen
// is checked after it.
void Settle() {
  std::this_thread::sleep_for(150ms);
}

TEST(Station, EachBoardIsWrittenOnceAsItArrivesAndAgainOnlyWhenPluggedBack) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);  // 4 blocks, 32 chunks
  Bench bench;
  bench.Plug("1-1", "AT-START");
  StationRun run = OnBench(bench, StationArgs(image));
  Settle();
  bench.Plug("1-2", "B1");
  ASSERT_TRUE(run.WaitRecords(1));
  Settle();
  // Still plugged in: left alone.
  EXPECT_EQ(bench.Chunks("1-2"), 32u);
  EXPECT_EQ(bench.Received("1-2"), PaddedDigest(image));
  // Plugged back: a second attempt at the same board.
  bench.Pull("1-2");
  Settle();
  bench.Plug("1-2", "B1");
  ASSERT_TRUE(run.WaitRecords(2));
  // The board present at the start was never written, however long it stays.
  Settle();
  EXPECT_EQ(bench.Chunks("1-1"), 0u);
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 0);

  const std::vector<station::AttemptRecord> records = run.records();
  ASSERT_EQ(records.size(), 2u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].port, "1-2");
    EXPECT_EQ(records[i].serial, "B1");
    EXPECT_EQ(records[i].status, "success");
    EXPECT_EQ(records[i].reason, "");
    EXPECT_EQ(records[i].attempt, i + 1);
    EXPECT_EQ(records[i].loaderVersion, "TZV BL 1.02");
    EXPECT_EQ(records[i].imageName, "app.bin");
    EXPECT_EQ(records[i].imageBytes, 1000u);
    EXPECT_EQ(records[i].host, "bench-host");
    EXPECT_EQ(records[i].utcTime.size(), 24u);
  }
  const std::string out = run.out();
  EXPECT_NE(
      out.find(R"({"event":"present","serial":"AT-START","path":"virtual:bench-1","port":"1-1"})"),
      std::string::npos)
      << out;
  const std::vector<Json> results = Events(out, "result");
  EXPECT_EQ(results.size(), 2u) << out;
  EXPECT_TRUE(AnyWith(results, {{"port", "1-2"}, {"status", "success"}, {"exit", 0}})) << out;
  EXPECT_TRUE(AnyWith(results, {{"attempt", 2}})) << out;
  // One board, written twice: boards and attempts apart.
  EXPECT_TRUE(AnyWith(Events(out, "station"), {{"passed", 1},
                                               {"failed", 0},
                                               {"interrupted", 0},
                                               {"exit", 0},
                                               {"boards", 1},
                                               {"attempts", 2},
                                               {"yield", 100.0},
                                               {"first_pass_yield", 100.0}}))
      << out;
}

TEST(Station, AFailedBoardIsNamedAndPassesWhenPluggedBack) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image));
  Settle();
  VirtualDeviceOptions rejecting;
  rejecting.rejectAt = RejectPoint::Data;
  rejecting.rejectDataChunk = 3;
  bench.Plug("1-4", "F1", rejecting);
  VirtualDeviceOptions leaving;
  leaving.unplugAfterChunk = 5;
  bench.Plug("1-5", "", leaving);
  ASSERT_TRUE(run.WaitRecords(2));
  bench.Pull("1-4");
  bench.Pull("1-5");
  Settle();
  bench.Plug("1-4", "F1");
  bench.Plug("1-5", "");
  ASSERT_TRUE(run.WaitRecords(4));
  run.Interrupt();
  // Every board's last attempt passed.
  EXPECT_EQ(run.Wait(), 0) << run.err();

  std::map<std::string, std::vector<station::AttemptRecord>> byPort;
  for (const station::AttemptRecord& record : run.records()) byPort[record.port].push_back(record);
  ASSERT_EQ(byPort["1-4"].size(), 2u);
  EXPECT_EQ(byPort["1-4"][0].status, "rejected");
  EXPECT_EQ(byPort["1-4"][0].reason, "Wrong application file");
  EXPECT_EQ(byPort["1-4"][1].status, "success");
  EXPECT_EQ(byPort["1-4"][1].attempt, 2u);
  // Without a serial, a board is counted by its port.
  ASSERT_EQ(byPort["1-5"].size(), 2u);
  EXPECT_EQ(byPort["1-5"][0].status, "removed");
  EXPECT_EQ(byPort["1-5"][0].reason, "Device removed");
  EXPECT_EQ(byPort["1-5"][1].status, "success");
  EXPECT_EQ(byPort["1-5"][1].attempt, 2u);
  // Both boards finally passed: a yield of 100%, a first pass of none.
  EXPECT_TRUE(AnyWith(Events(run.out(), "station"), {{"passed", 2},
                                                     {"failed", 0},
                                                     {"interrupted", 0},
                                                     {"exit", 0},
                                                     {"boards", 2},
                                                     {"attempts", 4},
                                                     {"yield", 100.0},
                                                     {"first_pass_yield", 0.0}}))
      << run.out();
}

TEST(Station, ManyBoardsAtOnceEachGetTheBytesReadAtTheStart) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 3000);
  const ImageDigest expected = PaddedDigest(image);  // before it changes
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image, {"--count", "6"}));
  Settle();
  // The file changes once the station has read it: the boards never see it.
  { std::ofstream(image, std::ios::binary | std::ios::trunc) << "something else"; }
  VirtualDeviceOptions slow;
  slow.replyDelay = 1ms;
  for (int i = 1; i <= 6; ++i) bench.Plug(Numbered("2-", i), Numbered("M", i), slow);
  // --count ends the station once six boards passed.
  EXPECT_EQ(run.Wait(), 0) << run.err();
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(bench.Received(Numbered("2-", i)), expected);
  EXPECT_EQ(run.records().size(), 6u);
}

TEST(Station, ABoardThatCannotBeOpenedYetIsTriedAgainBeforeItIsNamed) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image));
  Settle();
  bench.RefuseOpens("7-1", 3);  // its rights a moment late
  bench.Plug("7-1", "R1");
  bench.RefuseOpens("7-2", 1000);  // never
  bench.Plug("7-2", "R2");
  ASSERT_TRUE(run.WaitRecords(2));
  Settle();
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 1);
  std::map<std::string, station::AttemptRecord> byPort;
  for (const station::AttemptRecord& record : run.records()) byPort[record.port] = record;
  ASSERT_EQ(run.records().size(), 2u);
  EXPECT_EQ(byPort["7-1"].status, "success");
  EXPECT_EQ(byPort["7-1"].attempt, 1u);
  EXPECT_EQ(bench.Received("7-1"), PaddedDigest(image));
  EXPECT_EQ(byPort["7-2"].status, "no-device");
  EXPECT_EQ(byPort["7-2"].attempt, 1u);
  EXPECT_EQ(byPort["7-2"].reason, "Can't open virtual:bench-2: Permission denied");
}

TEST(Station, AnInterruptAbortsTheBoardsBeingWrittenAndKeepsTheirAttempts) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 3000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image));
  Settle();
  VirtualDeviceOptions silent;
  silent.silentAfterChunk = 3;
  bench.Plug("3-1", "S1", silent);
  std::this_thread::sleep_for(100ms);
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 1);
  const std::vector<station::AttemptRecord> records = run.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "interrupted");
  EXPECT_TRUE(AnyWith(Events(run.out(), "result"), {{"status", "interrupted"}, {"exit", 1}}))
      << run.out();
  EXPECT_TRUE(AnyWith(Events(run.out(), "station"),
                      {{"passed", 0}, {"failed", 0}, {"interrupted", 1}, {"exit", 1}}))
      << run.out();
}

TEST(Station, PortsNotChosenAreLeftAlone) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image, {"--port", "4-1,4-2", "--count", "2"}));
  Settle();
  bench.Plug("4-9", "OTHER");
  bench.Plug("4-1", "P1");
  bench.Plug("4-2", "P2");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(bench.Chunks("4-9"), 0u);
  EXPECT_EQ(run.out().find("OTHER"), std::string::npos);
}

TEST(Station, ABoardWhoseRecordCannotBeKeptIsNeverShownAsPassed) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image));
  Settle();
  run.RefuseRecords();
  bench.Plug("5-1", "L1");
  // A status of its own: not the failure of a board.
  EXPECT_EQ(run.Wait(), 5);
  EXPECT_NE(run.err().find("tzv-flash: station: cannot write to shift.jsonl: No space left on "
                           "device; stopping"),
            std::string::npos)
      << run.err();
  const std::string out = run.out();
  // Its success line is never told; the same status and words everywhere.
  EXPECT_EQ(out.find("Update Success."), std::string::npos) << out;
  EXPECT_TRUE(AnyWith(Events(out, "log"), {{"text",
                                            "Error: Written, but its record could not be kept: "
                                            "set it apart and write it again!!!"}}))
      << out;
  EXPECT_TRUE(
      AnyWith(Events(out, "result"), {{"port", "5-1"}, {"status", "not-recorded"}, {"exit", 5}}))
      << out;
  EXPECT_TRUE(AnyWith(Events(out, "station"),
                      {{"passed", 0}, {"failed", 1}, {"interrupted", 0}, {"exit", 5}}))
      << out;
  // The journal says of it what the file would have.
  const std::vector<station::AttemptRecord> journal = run.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].status, "not-recorded");
  EXPECT_EQ(journal[0].reason,
            "written, but its record could not be kept: set it apart and write it again");
}

TEST(Station, TheSuccessLineFollowsTheRecord) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run =
      OnBench(bench, {"--station", "--app", image, "--log", "shift.jsonl", "--count", "1"});
  Settle();
  bench.Plug("5-2", "T1");
  EXPECT_EQ(run.Wait(), 0) << run.err();
  ASSERT_EQ(run.records().size(), 1u);
  EXPECT_NE(run.out().find("5-2 T1: Update Success.\n"), std::string::npos) << run.out();
  EXPECT_NE(run.err().find("tzv-flash: station: passed 1, failed 0, yield 100.0%, first pass "
                           "100.0%, 1 attempt\ntzv-flash: station: count reached: 1 passed, 0 "
                           "more that were already being written\n"),
            std::string::npos)
      << run.err();
  ASSERT_EQ(run.journal().size(), 1u);
  EXPECT_EQ(run.journal()[0].status, "success");
}

TEST(Station, ACountReachedFinishesTheBoardsBeingWrittenAndSaysSo) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 3000);
  Bench bench;
  StationRun run = OnBench(bench, StationArgs(image, {"--count", "1"}));
  Settle();
  VirtualDeviceOptions slow;
  slow.replyDelay = 2ms;
  for (int i = 1; i <= 3; ++i) bench.Plug(Numbered("8-", i), Numbered("C", i), slow);
  EXPECT_EQ(run.Wait(), 0) << run.err();
  const std::size_t passed = run.records().size();
  ASSERT_GE(passed, 1u);
  // None cut short: every board begun was finished.
  for (const station::AttemptRecord& record : run.records()) EXPECT_EQ(record.status, "success");
  EXPECT_TRUE(
      AnyWith(Events(run.out(), "station"), {{"count", 1}, {"passed_after_count", passed - 1}}))
      << run.out();
}

TEST(Station, EveryRefusalEndsWithTheSummary) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  bench.Plug("6-1", "E1");
  {
    StationRun run = OnBench(bench, StationArgs(image, {"--expect-sha256", std::string(64, 'a')}));
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_EQ(bench.Chunks("6-1"), 0u);
    const std::string out = run.out();
    // The file opened: the first line says what is wrong with it, not that it could not be opened.
    EXPECT_EQ(out.find("Can't open"), std::string::npos) << out;
    const std::vector<Json> lines = JsonLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    const Json& first = lines.front();
    EXPECT_TRUE(tzv::testing::HasFields(
        first, {{"event", "log"}, {"serial", nullptr}, {"path", nullptr}, {"port", nullptr}}))
        << out;
    const std::string firstText = first.value("text", "");
    EXPECT_TRUE(firstText.starts_with("Error: ")) << out;
    EXPECT_NE(firstText.find("app.bin is not the expected image: its SHA-256 is "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("not the expected " + std::string(64, 'a')), std::string::npos);
    EXPECT_TRUE(AnyWith(Events(out, "result"),
                        {{"status", "image-error"}, {"exit", 2}, {"bytes", 1000}, {"blocks", 4}}))
        << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(lines.back().value("refused", ""), "the image was refused") << out;
    EXPECT_TRUE(run.records().empty());
  }
  {
    StationRun run = OnBench(bench, StationArgs(image), false);
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_EQ(bench.Chunks("6-1"), 0u);
    EXPECT_NE(run.err().find("tzv-flash: cannot log to shift.jsonl: Permission denied\n"),
              std::string::npos)
        << run.err();
    const std::string out = run.out();
    EXPECT_TRUE(AnyWith(Events(out, "station"),
                        {{"passed", 0}, {"failed", 0}, {"interrupted", 0}, {"exit", 2}}))
        << out;
    const std::vector<Json> lines = JsonLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(lines.back().value("refused", ""), "cannot log to shift.jsonl: Permission denied")
        << out;
  }
}

TEST(Station, AnImageNamedWithControlBytesCannotDriveTheTerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps control characters out of file names";
#endif
  TempDir dir;
  const std::string image = dir.WriteImage("evil\033[2J\nname.bin", 1000);
  Bench bench;
  StationRun run = OnBench(bench, {"--station", "--app", image, "--count", "1"});
  Settle();
  bench.Plug("6-2", "N1");
  EXPECT_EQ(run.Wait(), 0) << run.err();
  const std::string err = run.err();
  EXPECT_EQ(err.find('\033'), std::string::npos) << err;
  EXPECT_NE(err.find("evil\\x1B[2J\\x0Aname.bin, 1000 bytes, sha256 "), std::string::npos) << err;
}

// On a terminal: what is said while the screen is up goes above its block,
// and the count is told once, as the block's last line.
TEST(Station, OnATerminalMessagesGoAboveTheScreenAndTheCountIsToldOnce) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  Bench bench;
  StationRun run =
      OnBench(bench, {"--station", "--app", image, "--log", "shift.jsonl"}, true, true);
  Settle();
  bench.Plug("9-1", "S1");
  ASSERT_TRUE(run.WaitRecords(1));
  Settle();
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 0);
  const std::string err = run.err();
  const std::size_t said = err.find("tzv-flash: interrupted\n");
  ASSERT_NE(said, std::string::npos) << err;
  // The block was erased from its first line before the message, and drawn again after it.
  EXPECT_NE(err.rfind("\033[J", said), std::string::npos);
  EXPECT_NE(err.find("9-1  passed S1 in ", said), std::string::npos) << err;
  const std::string tally = "passed 1, failed 0, yield 100.0%, first pass 100.0%, 1 attempt";
  EXPECT_NE(err.find(tally, said), std::string::npos) << err;
  EXPECT_EQ(err.find("tzv-flash: station: passed"), std::string::npos) << err;
}

}  // namespace
}  // namespace tzv::cli
