// Where a replay's recording ends or disagrees with the run: a recording cut
// short or of an interrupted run departs at once where the tool waits for
// more, another outcome or exit status than the recorded one departs too,
// and a recording of another kind of run, or of more than one, is refused
// before any device.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "replay_run.h"
#include "update_rig.h"

namespace tzv::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Element i is line i + 1 of the file. A file that cannot be opened gives an empty list, which
// shows up later as a failure in LineOf.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first `count` lines of `lines`.
std::vector<std::string> Head(const std::vector<std::string>& lines, std::size_t count) {
  // `count` must not exceed the number of lines. A number from LineOf can be passed as it is: the
  // result then ends with that very line.
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Every line gets a line end, the last one too. The stream closes on return, so the caller can
// replay the file at once.
std::string Write(const TempDir& dir, const std::string& name,
                  const std::vector<std::string>& lines) {
  const std::string path = (dir.path() / name).string();
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
  return path;
}

// The number (from 1) of the `nth` line that holds `text`.
std::size_t LineOf(const std::vector<std::string>& lines, const std::string& text, int nth = 1) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // `nth` goes down only on lines that hold the text, because the search is tested first: with
    // nth = 5, four matches pass and the fifth brings it to 0.
    if (lines[i].find(text) != std::string::npos && --nth == 0) return i + 1;
  }
  ADD_FAILURE() << "no line holds " << text;
  // 0 is no line number. The failure above does not stop the test, so callers still get this
  // value: Head then returns nothing, and Edited throws.
  return 0;
}

// `lines` with `from` replaced by `to` in line `number` (from 1).
std::vector<std::string> Edited(std::vector<std::string> lines, std::size_t number,
                                const std::string& from, const std::string& to) {
  // `lines` is a copy, so the caller's recording stays as it was for the next case. at() throws on
  // number 0, where number - 1 wraps around.
  std::string& line = lines.at(number - 1);
  const std::size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << line;
  // EXPECT lets the test go on, and replace at npos would throw, hence the second check. Only the
  // first occurrence in the line is replaced.
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return lines;
}

// Compared as plain text, so it finds only lines written without spaces around the colon.
const char* const kOut = R"("event":"out")";

TEST(RecordingsCutShort, EndTheReplayAtOnceWithTheLineTheyEndAfter) {
  TempDir dir;
  // The replay compares the data the tool sends with the recorded data, so an image of another
  // size would depart at the length command before the recording ends.
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::vector<std::string> app = Lines(Fixture("app-success", kVirtual));
  const std::vector<std::string> info = Lines(Fixture("info", kVirtual));
  const std::size_t fifthOut = LineOf(app, kOut, 5);
  // An interrupted run as the tool records it: its abort line, its outcome
  // and its exit status after the last report it sent.
  std::vector<std::string> interrupted = Head(app, fifthOut);
  interrupted.insert(
      interrupted.end(),
      {R"({"time_us":9000,"event":"log","path":"virtual:tzv-0","text":"Error: Updating abort!!!"})",
       R"({"time_us":9001,"event":"outcome","path":"virtual:tzv-0","status":"interrupted","exit":1})",
       R"({"time_us":9002,"event":"end","exit":1})"});
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> options;
    // The line the message must name: the last one in the file, except for the interrupted run.
    std::size_t endsAfter;
  };
  // The interrupted run adds log, outcome and end lines after the fifth report. The expected line
  // is fifthOut + 2, the outcome, since the closing "end" is not counted.
  const std::vector<Case> cases = {
      {"after-an-out", Head(app, fifthOut), {"--app", image}, fifthOut},
      {"after-the-open",
       Head(app, LineOf(app, R"("event":"open")")),
       {"--app", image},
       LineOf(app, R"("event":"open")")},
      {"after-the-header", Head(app, 1), {"--app", image}, 1},
      {"interrupted", interrupted, {"--app", image}, fifthOut + 2},
      {"info-after-its-out", Head(info, LineOf(info, kOut)), {"--info"}, LineOf(info, kOut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recording = Write(dir, c.name + ".jsonl", c.lines);
    std::vector<std::string> options = c.options;
    // The timeout lies above the ten-second bound below, so a run that waited for its reply would
    // miss that bound and not pass as quick.
    options.insert(options.end(), {"--json", "--timeout", "20"});
    const Clock::time_point start = Clock::now();
    const Replayed replayed = Replay(recording, options);
    // At once: the run never waits for a reply the recording cannot hold.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(replayed.status, 1) << replayed.err;
    EXPECT_NE(replayed.err.find("tzv-flash: replay diverged: " + recording + " ends after line " +
                                std::to_string(c.endsAfter) + "\n"),
              std::string::npos)
        << replayed.err;
    // Running out of recording must not look to the operator like a silent device.
    EXPECT_EQ(replayed.out.find("Device not responding"), std::string::npos) << replayed.out;
    // One result, the last word on the one device or on none.
    EXPECT_EQ(Results(replayed.out).size(), 1u) << replayed.out;
    EXPECT_TRUE(HasResult(replayed.out, "replay-diverged", 1)) << replayed.out;
  }
}

TEST(RecordedOutcomes, AnotherExitOrABoardLeftOutIsADeparture) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  const std::vector<std::string> app = Lines(Fixture("app-success", kVirtual));
  const std::vector<std::string> boards = Lines(Fixture("two-boards", kVirtual));
  const std::size_t outcome = LineOf(app, R"("event":"outcome")");
  const std::size_t end = LineOf(app, R"("event":"end")");
  // The pattern holds event and path together, so it finds the second board's open and not another
  // line about that board.
  const std::size_t secondOpen = LineOf(boards, R"("event":"open","path":"virtual:tzv-2")");
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> options;
    std::string says;
  };
  // The first two rows change one exit status each, in the outcome line or in the end line, while
  // the run itself succeeds with 0. The third leaves the recording alone and limits the run to one
  // board, so the other board's open is never reached.
  const std::vector<Case> cases = {
      {"device-exit",
       Edited(app, outcome, R"("exit":0)", R"("exit":1)"),
       {"--app", image},
       " line " + std::to_string(outcome) +
           ": the recorded run ended \"success\" with exit 1, the run on virtual:tzv-0 with exit "
           "0\n"},
      {"run-exit",
       Edited(app, end, R"("exit":0)", R"("exit":3)"),
       {"--app", image},
       " line " + std::to_string(end) +
           ": the recorded run ended with exit 3, this run with exit 0\n"},
      {"one-board-of-two",
       boards,
       {"--app", image, "--device", "virtual:tzv-1"},
       " line " + std::to_string(secondOpen) +
           ": expected the device to be opened on virtual:tzv-2, the run ended before it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recording = Write(dir, c.name + ".jsonl", c.lines);
    std::vector<std::string> options = c.options;
    options.push_back("--json");
    const Replayed replayed = Replay(recording, options);
    // The departure decides the exit status: it is 1 even where the update itself went through.
    EXPECT_EQ(replayed.status, 1) << replayed.err;
    EXPECT_NE(replayed.err.find("tzv-flash: replay diverged: " + recording + c.says),
              std::string::npos)
        << replayed.err;
    EXPECT_TRUE(HasResult(replayed.out, "replay-diverged", 1)) << replayed.out;
  }
}

TEST(RecordingsOfAnotherRun, AreRefusedBeforeAnyDevice) {
  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 700);
  std::vector<std::string> twoRuns = Lines(Fixture("app-success", kVirtual));
  twoRuns.insert(twoRuns.begin() + 3, R"({"time_us":70,"event":"end","exit":0})");
  struct Case {
    std::string recording;
    std::vector<std::string> options;
    std::string says;
  };
  // Three rows differ only in the kind of run that the header names; the last has the right kind
  // but an "end" in its middle.
  const std::vector<Case> cases = {
      {Fixture("info"),
       {"--app", image},
       " line 1: the recorded run was --info, this one is --app"},
      {Fixture("app-success"),
       {"--loader", image},
       " line 1: the recorded run was --app, this one is --loader"},
      {Fixture("loader-success", kVirtual),
       {"--info"},
       " line 1: the recorded run was --loader, this one is --info"},
      {Write(dir, "two-runs.jsonl", twoRuns),
       {"--app", image},
       " line 4: an \"end\" that is not the last line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording + " " + c.options[0]);
    std::vector<std::string> options = c.options;
    options.push_back("--json");
    const Replayed replayed = Replay(c.recording, options);
    // A refused recording gives 2, where a replay that started and departed gives 1.
    EXPECT_EQ(replayed.status, 2);
    // The whole error output is compared, so this one message must be all that is printed.
    EXPECT_EQ(replayed.err, "tzv-flash: " + c.recording + c.says + "\n");
    // Even with --json there is no result line, because no device was reached that one could speak
    // for.
    EXPECT_EQ(replayed.out, "");
  }
}

}  // namespace
}  // namespace tzv::testing
