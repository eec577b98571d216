// The files tzv-flash writes (--record, --sim-save): never the image, by any
// name; never created or cut before the run has passed its refusals; an
// earlier file replaced whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "recording/recording_reader.h"
#include "shipped_platform.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

namespace fs = std::filesystem;
using tzv::testing::ReadFile;
using tzv::testing::TempDir;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Flash(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      RunCommandLine(args, tzv::testing::ShippedPlatform(out, err), [] { return nullptr; });
  return {status, out.str(), err.str()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Nothing but the named files: no half-written file left beside them.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFiles, TheImageIsNeverWrittenWhateverItsName) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::vector<std::uint8_t> original = ReadFile(image);
  std::vector<std::string> names = {image, (dir.path() / "." / "app.bin").string()};
#ifndef _WIN32
  fs::create_symlink(image, dir.path() / "link.bin");
  fs::create_hard_link(image, dir.path() / "hard.bin");
  names.push_back((dir.path() / "link.bin").string());
  names.push_back((dir.path() / "hard.bin").string());
#endif
  for (const std::string& name : names) {
    for (const char* option : {"--record", "--sim-save"}) {
      SCOPED_TRACE(std::string(option) + ' ' + name);
      const Outcome run = Flash({"--simulate", "--app", image, option, name});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "") << "the device saw nothing";
      EXPECT_EQ(run.err, "tzv-flash: " + std::string(option) + ' ' + name +
                             " is the image file; it would be written over\n");
      EXPECT_EQ(ReadFile(image), original);
    }
  }
#ifndef _WIN32
  // With --all each board's file is named once the boards are known; one
  // that is the image is refused before any board sees a command.
  fs::create_hard_link(image, dir.path() / "app.SIM0002");
  const Outcome all = Flash({"--simulate", "--sim-devices", "2", "--all", "--app", image,
                             "--sim-save", (dir.path() / "app").string()});
  EXPECT_EQ(all.status, 2);
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err, "tzv-flash: --sim-save " + (dir.path() / "app.SIM0002").string() +
                         " is the image file; it would be written over\n");
  EXPECT_FALSE(fs::exists(dir.path() / "app.SIM0001"));
#endif
  EXPECT_EQ(Flash({"--simulate", "--app", image, "--record", (dir.path() / "r.jsonl").string(),
                   "--sim-save", (dir.path() / "r.jsonl").string()})
                .err,
            "tzv-flash: --record and --sim-save name the same file\n");
  EXPECT_EQ(ReadFile(image), original);
}

// The per-board values and their marks are never another output's: a log
// appended to either would lose a mark and give its value to a second board.
TEST(OutputFiles, TheValuesAndTheirMarksAreNoOtherOutput) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string values = (dir.path() / "vals.txt").string();
  WriteText(values, "01\n02\n");
  WriteText(values + ".used", "");
  const std::string valuesBefore = ReadText(values);
  struct Case {
    std::string log;
    std::string says;
  };
  const std::vector<Case> cases = {
      {values, "--log " + values + " is the --patch-values file; it would be written over"},
      {values + ".used", "--log " + values + ".used is the marks file of --patch-values (" +
                             values + ".used); it would be written over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const Outcome run = Flash({"--station", "--simulate", "--sim-shift", "1", "--app", image,
                               "--patch-offset", "8", "--patch-values", values, "--log", c.log});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tzv-flash: " + c.says + '\n');
    EXPECT_EQ(ReadText(values), valuesBefore);
    EXPECT_EQ(ReadText(values + ".used"), "");
  }
  // A marks file not there yet is the same place by its name.
  fs::remove(values + ".used");
  const Outcome fresh =
      Flash({"--station", "--simulate", "--sim-shift", "1", "--app", image, "--patch-offset", "8",
             "--patch-values", values, "--log", values + ".used"});
  EXPECT_EQ(fresh.status, 2);
  EXPECT_FALSE(fs::exists(values + ".used"));
}

TEST(OutputFiles, ARunThatStopsAtItsRefusalsLeavesEarlierFilesAsTheyWere) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const fs::path recording = dir.path() / "run.jsonl";
  const fs::path saved = dir.path() / "saved.bin";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--app", (dir.path() / "missing.bin").string()}, 2},
      {{"--app", ""}, 2},
      {{"--sim-devices", "2", "--app", image}, 4},
      {{"--sim-devices", "2", "--app", image, "--serial", "SIM0009"}, 3},
      {{"--sim-devices", "2", "--info"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WriteText(recording, "the earlier recording\n");
    WriteText(saved, "the earlier image\n");
    std::vector<std::string> args = {"--simulate", "--record", recording.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.back() != "--info") args.insert(args.end(), {"--sim-save", saved.string()});
    EXPECT_EQ(Flash(args).status, c.status);
    EXPECT_EQ(ReadText(recording), "the earlier recording\n");
    EXPECT_EQ(ReadText(saved), "the earlier image\n");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"app.bin", "run.jsonl", "saved.bin"}));
  }
}

TEST(OutputFiles, ARunThatReachesADeviceReplacesEarlierFilesWhole) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const fs::path recording = dir.path() / "run.jsonl";
  const fs::path saved = dir.path() / "saved.bin";
  WriteText(recording, std::string(100000, 'x'));
  WriteText(saved, std::string(100000, 'y'));
  const Outcome run = Flash({"--simulate", "--app", image, "--sim-reject", "data:2", "--record",
                             recording.string(), "--sim-save", saved.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // A failed update is a run like any other: its recording is kept.
  const RecordingRead read = ReadRecording(recording.string());
  ASSERT_TRUE(read.recording) << read.error;
  EXPECT_EQ(read.recording->mode, "app");
  EXPECT_LT(fs::file_size(saved), 100000u);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"app.bin", "run.jsonl", "saved.bin"}));

#ifndef _WIN32
  // Through a symlink: the file it names is replaced, the link stays.
  const fs::path link = dir.path() / "latest.jsonl";
  fs::create_symlink(recording, link);
  ASSERT_EQ(Flash({"--simulate", "--app", image, "--record", link.string()}).status, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(ReadRecording(recording.string()).recording);
#endif
}

}  // namespace
}  // namespace tzv::cli
