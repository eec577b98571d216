// tzv-flash --station through a simulated shift (--sim-shift), as an operator
// tries it without a board: boards one after another, several at once, one
// pulled mid-write and plugged back, one swapped as it is opened. The station
// writes each board once, and its log holds one line per attempt.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/flash_command.h"
#include "station_run.h"
#include "update_rig.h"

namespace tzv {
namespace {

using tzv::testing::TempDir;

// One attempt as the log keeps it.
struct Attempt {
  std::string port;
  std::string status;
  std::uint32_t attempt = 0;
  bool operator==(const Attempt&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Attempt& a) {
  return out << a.port << ' ' << a.status << " #" << a.attempt;
}

using AttemptsBySerial = std::map<std::string, std::vector<Attempt>>;

// What a run printed, its exit status and what its log holds.
struct StationResult {
  int status = -1;
  std::string out;
  std::string err;
  AttemptsBySerial attempts;  // in the order each board's attempts were logged
  std::vector<std::string> sha256s;
  std::size_t unreadable = 0;  // lines of the log that are no JSON
};

class StationShiftTest : public ::testing::Test {
 protected:
  // A run with a log of its own, or on `log`, the log of an earlier run.
  StationResult Station(std::vector<std::string> args, std::string log = {}) {
    if (log.empty()) log = (dir.path() / ("shift-" + std::to_string(++runs_) + ".jsonl")).string();
    args.insert(args.begin(), {"--station", "--simulate", "--app", image, "--log", log});
    tzv::testing::StationSetup setup;
    setup.logFile = true;
    tzv::testing::StationRun station(args, setup);
    StationResult run;
    run.status = station.Wait();
    run.out = station.out();
    run.err = station.err();
    const std::vector<std::uint8_t> text = tzv::testing::ReadFile(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded()) {
        ++run.unreadable;
        continue;
      }
      run.attempts[record.at("serial").get<std::string>()].push_back(
          {record.at("port").get<std::string>(), record.at("status").get<std::string>(),
           record.at("attempt").get<std::uint32_t>()});
      run.sha256s.push_back(record.at("sha256").get<std::string>());
    }
    return run;
  }

  TempDir dir;
  const std::string image = dir.WriteImage("app.bin", 1000);
  // The sha256 of those 1000 bytes.
  const std::string sha256 = "c85a431e0fe575b2609289d3a4042414715f400612575a125d2ce5573d608732";

 private:
  int runs_ = 0;
};

TEST_F(StationShiftTest, EachBoardIsWrittenOnceAndEveryAttemptLogged) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    AttemptsBySerial attempts;
  };
  const Attempt passed1{"sim-1", "success", 1};
  const Attempt passed2{"sim-2", "success", 1};
  const std::vector<Case> cases = {
      {"one after another",
       {"--sim-shift", "3"},
       0,
       {{"SIM-S00001", {passed1}}, {"SIM-S00002", {passed1}}, {"SIM-S00003", {passed1}}}},
      {"two at once",
       {"--sim-shift", "4", "--sim-ports", "2"},
       0,
       {{"SIM-S00001", {passed1}},
        {"SIM-S00002", {passed2}},
        {"SIM-S00003", {passed1}},
        {"SIM-S00004", {passed2}}}},
      {"pulled mid-write and plugged back",
       {"--sim-shift", "3", "--sim-ports", "2", "--sim-faulty", "2", "--sim-unplug-after", "5"},
       0,
       {{"SIM-S00001", {passed1}},
        {"SIM-S00002", {{"sim-2", "removed", 1}, {"sim-2", "success", 2}}},
        {"SIM-S00003", {passed1}}}},
      {"swapped as it is opened",
       {"--sim-shift", "2", "--sim-swap", "1"},
       1,
       {{"SIM-S00001", {{"sim-1", "changed", 1}}},
        {"SIM-W00001", {passed1}},
        {"SIM-S00002", {passed1}}}},
      {"refused, and not plugged back",
       {"--sim-shift", "2", "--sim-faulty", "1", "--sim-reject", "data:2"},
       1,
       {{"SIM-S00001", {{"sim-1", "rejected", 1}}}, {"SIM-S00002", {passed1}}}},
      {"present at start, never written",
       {"--sim-shift", "1", "--sim-devices", "2"},
       0,
       {{"SIM-S00001", {passed1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StationResult run = Station(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.attempts, c.attempts) << run.err;
    // Every board got the bytes read at the start.
    for (const std::string& logged : run.sha256s) EXPECT_EQ(logged, sha256);
  }
  // The boards present at start are named, on the ports after the shift's.
  const StationResult present = Station({"--sim-shift", "1", "--sim-devices", "2"});
  EXPECT_NE(present.out.find("sim-2 SIM-P0001: present at start"), std::string::npos)
      << present.out;
  EXPECT_NE(present.out.find("sim-3 SIM-P0002: present at start"), std::string::npos)
      << present.out;
}

// A station started again on its log (the service restarted) goes on
// counting each board's attempts, and a line an earlier write left cut short
// stays alone on its line, named at the start.
TEST_F(StationShiftTest, AStationStartedAgainGoesOnFromItsLog) {
  const std::string log = (dir.path() / "line.jsonl").string();
  std::ofstream(log, std::ios::binary) << R"({"format":"tzv-st)";
  const std::vector<std::string> shift = {"--sim-shift",        "2", "--sim-faulty", "1",
                                          "--sim-unplug-after", "3"};
  const StationResult first = Station(shift, log);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("line.jsonl ends in a line cut short (17 bytes, from an earlier write "
                           "that did not finish): the next record starts a line of its own"),
            std::string::npos)
      << first.err;
  const StationResult again = Station(shift, log);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("cut short"), std::string::npos) << again.err;
  EXPECT_EQ(again.unreadable, 1u);  // the fragment, alone
  const AttemptsBySerial expected = {
      {"SIM-S00001",
       {{"sim-1", "removed", 1},
        {"sim-1", "success", 2},
        {"sim-1", "removed", 3},
        {"sim-1", "success", 4}}},
      {"SIM-S00002", {{"sim-1", "success", 1}, {"sim-1", "success", 2}}}};
  EXPECT_EQ(again.attempts, expected);
}

// A port no hub has is named at the start, on standard error and in --json;
// the station still writes the boards of the ports it has.
TEST_F(StationShiftTest, APortNoHubHasIsNamedAtTheStart) {
  const StationResult run = Station({"--sim-shift", "1", "--port", "sim-1,SIM-1,sim-9", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string words =
      "no USB ports 'SIM-1', 'sim-9' on this machine (--list shows each board's port)";
  EXPECT_NE(run.err.find("tzv-flash: " + words + "\n"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.starts_with(R"({"event":"warning","text":")" + words + "\"}\n")) << run.out;
  EXPECT_EQ(run.attempts, (AttemptsBySerial{{"SIM-S00001", {{"sim-1", "success", 1}}}}));
  // The ports it has are named by no one.
  EXPECT_EQ(Station({"--sim-shift", "1", "--sim-ports", "2", "--port", "sim-2,sim-1"})
                .err.find("no USB port"),
            std::string::npos);
}

}  // namespace
}  // namespace tzv
