// The committed recordings replayed: each run again on its recording gives
// the same conversation, the same log lines, outcomes and exit status, and a
// run that departs from one is caught at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "fixture_runs.h"
#include "protocol/byte_text.h"
#include "recording/recording_reader.h"
#include "replay_run.h"
#include "sim/replay_device.h"
#include "update_rig.h"

namespace tzv::testing {
namespace {

Recording Load(const std::string& path) {
  RecordingRead read = ReadRecording(path);
  EXPECT_TRUE(read.recording) << read.error;
  return read.recording ? std::move(*read.recording) : Recording{};
}

// What a recording says a run did, device by device: the reports both ways,
// the log lines, the outcome; and the exit status.
struct Conversation {
  std::map<std::string, std::vector<std::string>> reports;
  std::map<std::string, std::vector<std::string>> log;
  std::map<std::string, std::string> outcomes;
  int exitStatus = -1;
  bool operator==(const Conversation&) const = default;
};

Conversation Summary(const Recording& recording) {
  Conversation c;
  for (const RecordedEvent& event : recording.events) {
    using Kind = RecordedEvent::Kind;
    if (event.kind == Kind::Out || event.kind == Kind::In)
      c.reports[event.path].push_back(std::string(RecordedEventName(event.kind)) + " " +
                                      SpacedHex(event.bytes));
    if (event.kind == Kind::Log) c.log[event.path].push_back(event.text);
    if (event.kind == Kind::Outcome) c.outcomes[event.path] = event.text;
    if (event.kind == Kind::End) c.exitStatus = event.exitStatus;
  }
  return c;
}

TEST(RecordedRuns, ReplayToTheSameConversationLogAndExitStatus) {
  for (const auto& [run, made] : [] {
         std::vector<std::pair<FixtureRun, const char*>> all;
         for (const FixtureRun& run : FixtureRuns()) {
           all.emplace_back(run, kGuest);
           all.emplace_back(run, kVirtual);
         }
         return all;
       }()) {
    SCOPED_TRACE(std::string(made) + "/" + run.name);
    TempDir dir;
    const std::string image = dir.WriteImage(run.name + ".bin", run.imageBytes);
    const Conversation recorded = Summary(Load(Fixture(run.name, made)));
    ASSERT_FALSE(recorded.reports.empty());
    ASSERT_NE(recorded.exitStatus, -1) << "the recording has no end";

    // The replay, recorded in turn: what went over the wire, what the
    // operator saw and how it ended are those of the recorded run.
    const std::string again = (dir.path() / "again.jsonl").string();
    std::vector<std::string> options = ReplayOptions(run, image);
    options.insert(options.end(), {"--record", again});
    const Replayed replayed = Replay(Fixture(run.name, made), options);
    EXPECT_EQ(replayed.status, recorded.exitStatus) << replayed.err;
    EXPECT_EQ(replayed.err.find("replay diverged"), std::string::npos) << replayed.err;
    const Conversation replayedRun = Summary(Load(again));
    EXPECT_EQ(replayedRun.reports, recorded.reports);
    EXPECT_EQ(replayedRun.log, recorded.log);
    EXPECT_EQ(replayedRun.outcomes, recorded.outcomes);
  }
}

// What a change in the engine or in the image looks like: the replay stops
// where the tool departs, says what was expected and what came, and the run
// ends with exit 1 and replay-diverged.
TEST(RecordedRuns, ADepartureEndsTheRunAsReplayDiverged) {
  TempDir dir;
  struct Case {
    std::string recording;
    std::vector<std::string> options;
    std::string says;
  };
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::string longer = dir.WriteImage("longer.bin", 900);
  std::string changed = dir.WriteImage("changed.bin", 700);
  {
    std::ofstream edit(changed, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(100);
    edit.put('!');
  }
  // A header that names no kind of run lets another kind follow the
  // recording, up to where the conversation differs.
  const std::string anyRun = (dir.path() / "any-run.jsonl").string();
  {
    std::ifstream in(Fixture("app-success"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string mode = R"(,"mode":"app")";
    text.erase(text.find(mode), mode.size());
    std::ofstream(anyRun, std::ios::binary) << text;
  }
  const std::string app = Fixture("app-success");
  const std::vector<Case> cases = {
      {anyRun, {"--loader", image}, "expected a report (CmdStart"},
      {anyRun, {"--loader", image}, "the tool sent another command (CmdVersion"},
      {app, {"--app", longer}, "the tool sent other data bytes, from byte 3 (CmdLength"},
      {app, {"--app", changed}, "the tool sent other data bytes, from byte 6 (CmdData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording + " " + c.options[0] + " " + c.options[1]);
    std::vector<std::string> options = c.options;
    options.push_back("--json");
    const Replayed replayed = Replay(c.recording, options);
    EXPECT_EQ(replayed.status, 1);
    EXPECT_NE(replayed.err.find("tzv-flash: replay diverged: " + c.recording + " line "),
              std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find(c.says), std::string::npos) << replayed.err;
    EXPECT_TRUE(HasResult(replayed.out, "replay-diverged", 1)) << replayed.out;
  }
}

TEST(RecordedRuns, TheRecordedDelaysScaleWithTheSpeed) {
  // The silent device's recording holds the reply timeout's 0.3 s; at a
  // hundredth of the speed nothing answers within it either, and the log is
  // the recorded one.
  TempDir dir;
  const FixtureRun& silence = FixtureRuns()[5];
  ASSERT_EQ(silence.name, "silence");
  const std::string image = dir.WriteImage("silence.bin", silence.imageBytes);
  std::vector<std::string> options = ReplayOptions(silence, image);
  options.insert(options.end(), {"--replay-speed", "100"});
  const Replayed replayed = Replay(Fixture("silence"), options);
  EXPECT_EQ(replayed.status, 1);
  EXPECT_NE(replayed.out.find("Error: Device not responding!!!"), std::string::npos);
  EXPECT_EQ(replayed.err.find("replay diverged"), std::string::npos) << replayed.err;
}

// A device that left during an update and came back: the replay takes it
// away and brings it back where the recording does, the link opens it
// again, and the next update succeeds as it did.
TEST(RecordedRuns, TheDeviceLeavesAndComesBackAsRecorded) {
  const Recording recording = Load(Fixture(kReturnAfterUnplug, kVirtual));
  std::vector<std::string> recordedLog;
  for (const RecordedEvent& event : recording.events) {
    if (event.kind == RecordedEvent::Kind::Log) recordedLog.push_back(event.text + "\r\n");
  }
  ReplayDevice replay(recording, kReturnAfterUnplug);
  TempDir dir;
  RecordingOwner owner;
  owner.SetImagePath(dir.WriteImage("app.bin", kReturnAfterUnplugImageBytes));
  UpdateSession session(replay, owner);
  session.Start([&session](DeviceNotice notice) {
    session.link.HandleDeviceChange(notice.eventType, &notice);
  });
  ASSERT_EQ(session.engine.StartUpdate(TargetApp), UpdateEngine::StartResult::Started);
  EXPECT_EQ(owner.WaitForEnd(1), false);
  EXPECT_EQ(owner.LastOutcome(), UpdateOutcome::Removed);
  for (int i = 0; i < 500 && !session.link.connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(session.link.connected()) << "the device did not come back";
  ASSERT_EQ(session.engine.StartUpdate(TargetApp), UpdateEngine::StartResult::Started);
  EXPECT_EQ(owner.WaitForEnd(2), true);
  session.Shutdown();
  EXPECT_EQ(owner.Lines(), recordedLog);
  EXPECT_EQ(replay.Departure(kVirtualDevicePath, "success"), std::nullopt);
}

}  // namespace
}  // namespace tzv::testing
