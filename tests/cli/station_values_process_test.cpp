// tzv-flash --station giving each board its own value and label, as real
// processes: killed at any moment, several at once on one values file, the
// labels typed on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_lines.h"
#include "update_rig.h"

extern char** environ;

namespace {

using tzv::testing::ReadFile;
using tzv::testing::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// tzv-flash with `args`, its standard input `in` (a path, or a pipe's end
// when `inFd` is given), its output and errors in files.
struct Flash {
  pid_t pid = -1;
  Flash(const std::vector<std::string>& args, const std::string& out, const std::string& err,
        const std::string& in = "/dev/null", int inFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {TZV_FLASH_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, TZV_FLASH_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit status, or 128 + the signal that ended it.
  int Reap() const {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }
};

bool WaitFor(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The attempts of a log, each line parsed; lines cut short are passed by.
std::vector<nlohmann::json> Attempts(const std::string& log) {
  std::vector<nlohmann::json> attempts;
  for (nlohmann::json& line : tzv::testing::WholeJsonLines(ReadText(log))) {
    if (line.contains("attempt")) attempts.push_back(std::move(line));
  }
  return attempts;
}

// "00001000", "00001001", ...: `count` values of four bytes.
std::string Values(std::size_t count) {
  std::string text;
  char line[16];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%08zX\n", 0x1000 + i);
    text += line;
  }
  return text;
}

// An image of 3000 bytes with an erased placeholder at 1000.
std::string PlaceholderImage(const TempDir& dir) {
  std::vector<std::uint8_t> bytes = ReadFile(dir.WriteImage("base.bin", 3000));
  std::fill(bytes.begin() + 1000, bytes.begin() + 1004, 0xFF);
  const std::string path = (dir.path() / "a.bin").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What every log and the marks say together: each value went to one board
// only, each board had one value, and every value a log names was marked
// taken for that board first.
void ExpectEachValueOnce(const std::vector<std::string>& logs, const std::string& marks) {
  std::map<std::string, std::string> boardOf;  // value -> serial
  std::map<std::string, std::string> valueOf;  // serial -> value
  for (const std::string& log : logs) {
    for (const nlohmann::json& attempt : Attempts(log)) {
      const std::string value = attempt.at("patch");
      const std::string serial = attempt.at("serial");
      const auto [board, newValue] = boardOf.emplace(value, serial);
      EXPECT_EQ(board->second, serial) << value << " went to two boards";
      const auto [had, newBoard] = valueOf.emplace(serial, value);
      EXPECT_EQ(had->second, value) << serial << " got two values";
    }
  }
  std::map<std::uint64_t, std::string> marked;
  std::istringstream lines(ReadText(marks));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::uint64_t number = 0;
    std::string serial;
    std::string value;
    if (!(words >> number >> serial >> value)) continue;
    EXPECT_TRUE(marked.emplace(number, serial).second) << "value " << number << " marked twice";
    if (boardOf.count(value) != 0) {
      EXPECT_EQ(boardOf[value], serial);
    }
  }
  for (const auto& [value, serial] : boardOf) {
    const std::uint64_t number = std::stoull(value, nullptr, 16) - 0x1000 + 1;
    ASSERT_EQ(marked.count(number), 1u) << value << " is in a log but not marked taken";
    EXPECT_EQ(marked[number], serial);
  }
}

// Killed outright at any moment, again and again on one values file: no
// value is ever given to a second board, and a board seen before gets its
// own value back.
TEST(TzvFlashStationValues, EachValueGoesToOneBoardAcrossKillsAtAnyMoment) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(20000));
  std::mt19937 random(std::random_device{}());
  std::vector<std::string> logs;
  for (int run = 0; run < 6; ++run) {
    const std::string log = (dir.path() / ("shift" + std::to_string(run) + ".jsonl")).string();
    logs.push_back(log);
    // Every other run stands for new boards, the others for the same ones again.
    const Flash flash({"--station", "--simulate", "--sim-shift", "100000", "--sim-ports", "4",
                       "--sim-serial-prefix", "R" + std::to_string(run % 2 == 0 ? run : 0) + "-",
                       "--app", image, "--patch-offset", "1000", "--patch-values", values,
                       "--patch-expect", "FFFFFFFF", "--log", log},
                      (dir.path() / "out.txt").string(), (dir.path() / "err.txt").string());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(random)));
    kill(flash.pid, SIGKILL);
    EXPECT_EQ(flash.Reap(), 128 + SIGKILL);
  }
  ExpectEachValueOnce(logs, values + ".used");
  EXPECT_GT(Attempts(logs.front()).size() + Attempts(logs.back()).size(), 0u);
}

// Four stations on one machine share one values file: under its lock no two
// give a value twice, and no value is skipped.
TEST(TzvFlashStationValues, FourStationsOnOneValuesFileNeverGiveAValueTwice) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(1000));
  std::vector<std::string> logs;
  std::vector<Flash> stations;
  for (int station = 0; station < 4; ++station) {
    const std::string name = "station" + std::to_string(station);
    logs.push_back((dir.path() / (name + ".jsonl")).string());
    stations.emplace_back(
        std::vector<std::string>{"--station", "--simulate", "--sim-shift", "60", "--sim-ports", "3",
                                 "--sim-serial-prefix", "ST" + std::to_string(station) + "-",
                                 "--app", image, "--patch-offset", "1000", "--patch-values", values,
                                 "--log", logs.back()},
        (dir.path() / (name + ".out")).string(), (dir.path() / (name + ".err")).string());
  }
  for (const Flash& station : stations) EXPECT_EQ(station.Reap(), 0);
  std::size_t attempts = 0;
  for (const std::string& log : logs) attempts += Attempts(log).size();
  EXPECT_EQ(attempts, 240u);
  ExpectEachValueOnce(logs, values + ".used");
  // 240 boards took the first 240 values, each once.
  std::set<std::string> taken;
  for (const std::string& log : logs)
    for (const nlohmann::json& attempt : Attempts(log)) taken.insert(attempt.at("patch"));
  EXPECT_EQ(taken.size(), 240u);
  EXPECT_EQ(*taken.rbegin(), "000010EF");
}

// The Done-when run: every board's saved bytes are the image padded with
// 0xFF, with its own value at the offset, and the log names those values.
TEST(TzvFlashStationValues, EachBoardReceivesTheImageWithItsOwnValue) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(10));
  const std::string save = (dir.path() / "boards").string();
  const std::string log = (dir.path() / "shift.jsonl").string();
  const Flash flash(
      {"--station", "--simulate", "--sim-shift", "6", "--sim-ports", "2", "--app", image,
       "--patch-offset", "1000", "--patch-values", values, "--sim-save", save, "--log", log},
      (dir.path() / "out.txt").string(), (dir.path() / "err.txt").string());
  ASSERT_EQ(flash.Reap(), 0) << ReadText((dir.path() / "err.txt").string());
  const std::vector<std::uint8_t> base = ReadFile(image);
  const std::vector<nlohmann::json> attempts = Attempts(log);
  ASSERT_EQ(attempts.size(), 6u);
  std::set<std::string> named;
  for (const nlohmann::json& attempt : attempts) {
    const std::string serial = attempt.at("serial");
    const std::string value = attempt.at("patch");
    SCOPED_TRACE(serial);
    named.insert(value);
    EXPECT_EQ(attempt.at("status"), "success");
    EXPECT_EQ(attempt.at("patch_offset"), 1000);
    std::vector<std::uint8_t> expected = base;
    for (std::size_t i = 0; i < 4; ++i)
      expected[1000 + i] =
          static_cast<std::uint8_t>(std::stoul(value.substr(i * 2, 2), nullptr, 16));
    EXPECT_EQ(ReadFile(save + "/" + serial + ".bin"), tzv::testing::Padded(expected));
    EXPECT_NE(attempt.at("board_sha256"), attempt.at("sha256"));
  }
  EXPECT_EQ(named, (std::set<std::string>{"00001000", "00001001", "00001002", "00001003",
                                          "00001004", "00001005"}));
}

// A value never lands where the image holds anything else, nor outside it:
// the station does not start, and no value is marked taken.
TEST(TzvFlashStationValues, AValueThatWouldOverwriteOtherBytesIsRefusedAtTheStart) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(10));
  struct Case {
    std::vector<std::string> patch;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--patch-offset", "1001", "--patch-expect", "FFFFFFFF"}, "would overwrite other bytes"},
      {{"--patch-offset", "1000", "--patch-expect", "FFFF"}, "--patch-expect has 2 bytes"},
      {{"--patch-offset", "2997"}, "does not fit in the image of 3000 bytes"},
      {{"--patch-offset", "0x100000"}, "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch[1]);
    std::vector<std::string> args = {"--station",      "--simulate",
                                     "--sim-shift",    "2",
                                     "--app",          image,
                                     "--patch-values", values,
                                     "--log",          (dir.path() / "shift.jsonl").string()};
    args.insert(args.end(), c.patch.begin(), c.patch.end());
    const std::string err = (dir.path() / "err.txt").string();
    const Flash flash(args, (dir.path() / "out.txt").string(), err);
    EXPECT_EQ(flash.Reap(), 2);
    EXPECT_NE(ReadText(err).find(c.says), std::string::npos) << ReadText(err);
    EXPECT_FALSE(std::filesystem::exists(values + ".used"));
    EXPECT_TRUE(Attempts((dir.path() / "shift.jsonl").string()).empty());
  }
}

// The last value given, the station stops before the next board, and says so.
TEST(TzvFlashStationValues, TheValuesRunningOutStopTheStationBeforeTheNextBoard) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(3));
  const std::string log = (dir.path() / "shift.jsonl").string();
  const std::string err = (dir.path() / "err.txt").string();
  const Flash flash({"--station", "--simulate", "--sim-shift", "5", "--app", image,
                     "--patch-offset", "1000", "--patch-values", values, "--log", log},
                    (dir.path() / "out.txt").string(), err);
  EXPECT_EQ(flash.Reap(), 1);
  EXPECT_NE(ReadText(err).find("every value of " + values + ".used is used"), std::string::npos)
      << ReadText(err);
  const std::vector<nlohmann::json> attempts = Attempts(log);
  ASSERT_EQ(attempts.size(), 3u);
  for (const nlohmann::json& attempt : attempts) EXPECT_EQ(attempt.at("status"), "success");
  EXPECT_EQ(attempts.back().at("patch"), "00001002");
}

// A board that failed and is plugged back gets the value it had: one board,
// one number. The counter's state is beside the log.
TEST(TzvFlashStationValues, ABoardPluggedBackAfterAFailureGetsItsOwnValueAgain) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string log = (dir.path() / "shift.jsonl").string();
  // Board 1 leaves by itself after its second chunk and is plugged back.
  const Flash flash(
      {"--station", "--simulate", "--sim-shift", "3", "--sim-faulty", "1", "--sim-unplug-after",
       "2", "--app", image, "--patch-offset", "1000", "--patch-counter", "500:4", "--log", log},
      (dir.path() / "out.txt").string(), (dir.path() / "err.txt").string());
  EXPECT_EQ(flash.Reap(), 0);
  std::map<std::string, std::vector<std::string>> values;
  for (const nlohmann::json& attempt : Attempts(log))
    values[attempt.at("serial")].push_back(attempt.at("patch"));
  EXPECT_EQ(values["SIM-S00001"], (std::vector<std::string>{"0500", "0500"}));
  EXPECT_EQ(values["SIM-S00002"], std::vector<std::string>{"0501"});
  EXPECT_EQ(values["SIM-S00003"], std::vector<std::string>{"0502"});
  EXPECT_EQ(ReadText(log + ".counter"),
            "500 SIM-S00001 0500\n501 SIM-S00002 0501\n502 SIM-S00003 0502\n");
}

// Labels typed before the boards come, each for its port: bound to the
// board on that port, whichever comes first.
TEST(TzvFlashStationLabels, EachPortsLabelGoesToTheBoardOnThatPort) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string labels = (dir.path() / "labels.txt").string();
  WriteText(labels, "@sim-2 LBL-TWO\r\n@sim-1 LBL-ONE\n");
  const std::string log = (dir.path() / "shift.jsonl").string();
  const Flash flash({"--station", "--simulate", "--sim-shift", "2", "--sim-ports", "2", "--labels",
                     "required", "--app", image, "--log", log},
                    (dir.path() / "out.txt").string(), (dir.path() / "err.txt").string(), labels);
  EXPECT_EQ(flash.Reap(), 0);
  std::map<std::string, std::string> labelOf;
  for (const nlohmann::json& attempt : Attempts(log)) {
    labelOf[attempt.at("port")] = attempt.at("label");
    EXPECT_TRUE(attempt.at("patch").is_null());
  }
  EXPECT_EQ(labelOf,
            (std::map<std::string, std::string>{{"sim-1", "LBL-ONE"}, {"sim-2", "LBL-TWO"}}));
}

// A script that reads standard output alone learns what each board got: the
// --json result of a board with its own value and label has the fields of its
// log line. A station with neither keeps its result as it was.
TEST(TzvFlashStationLabels, TheJsonResultSaysWhatEachBoardGot) {
  TempDir dir;
  const std::string image = PlaceholderImage(dir);
  const std::string values = (dir.path() / "values.txt").string();
  WriteText(values, Values(4));
  const std::string labels = (dir.path() / "labels.txt").string();
  WriteText(labels, "@sim-1 LBL-ONE\n@sim-2 LBL-TWO\n");
  const std::string log = (dir.path() / "shift.jsonl").string();
  const std::string out = (dir.path() / "out.txt").string();
  const Flash flash(
      {"--station", "--simulate", "--sim-shift", "2", "--sim-ports", "2", "--labels", "required",
       "--app", image, "--patch-offset", "1000", "--patch-values", values, "--log", log, "--json"},
      out, (dir.path() / "err.txt").string(), labels);
  ASSERT_EQ(flash.Reap(), 0) << ReadText((dir.path() / "err.txt").string());
  const std::vector<nlohmann::json> results = tzv::testing::Events(ReadText(out), "result");
  const std::vector<nlohmann::json> attempts = Attempts(log);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(attempts.size(), 2u);
  for (const nlohmann::json& result : results) {
    SCOPED_TRACE(result.dump());
    const auto logged = std::find_if(attempts.begin(), attempts.end(), [&](const auto& attempt) {
      return attempt.at("serial") == result.at("serial");
    });
    ASSERT_NE(logged, attempts.end());
    for (const char* field : {"patch", "patch_offset", "label", "board_sha256", "attempt"}) {
      EXPECT_EQ(result.at(field), logged->at(field)) << field;
    }
    EXPECT_EQ(result.at("label"), result.at("port") == "sim-1" ? "LBL-ONE" : "LBL-TWO");
    EXPECT_NE(result.at("board_sha256"), result.at("sha256"));
  }

  const std::string plainOut = (dir.path() / "plain.txt").string();
  const Flash plain({"--station", "--simulate", "--sim-shift", "1", "--app", image, "--json"},
                    plainOut, (dir.path() / "plain-err.txt").string());
  ASSERT_EQ(plain.Reap(), 0);
  const std::vector<nlohmann::json> plainResults =
      tzv::testing::Events(ReadText(plainOut), "result");
  ASSERT_EQ(plainResults.size(), 1u);
  for (const char* field : {"patch", "patch_offset", "label", "board_sha256"}) {
    EXPECT_FALSE(plainResults[0].contains(field)) << field;
  }
}

// Labels to scan, not required: a board that comes without one is written
// at once, and its record says it had none.
TEST(TzvFlashStationLabels, AScannedLabelHoldsNoBoard) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string log = (dir.path() / "shift.jsonl").string();
  const std::string err = (dir.path() / "err.txt").string();
  const Flash flash({"--station", "--simulate", "--sim-shift", "1", "--labels", "scan", "--app",
                     image, "--log", log},
                    (dir.path() / "out.txt").string(), err);
  // A board held for its label would keep the shift from its end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(flash.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(flash.pid, SIGKILL);
      waitpid(flash.pid, &status, 0);
      FAIL() << "the board was held: " << ReadText(err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(err);
  const std::vector<nlohmann::json> attempts = Attempts(log);
  ASSERT_EQ(attempts.size(), 1u) << ReadText(log);
  EXPECT_EQ(attempts[0].at("status"), "success");
  ASSERT_TRUE(attempts[0].contains("label")) << attempts[0].dump();
  EXPECT_TRUE(attempts[0].at("label").is_null());
}

// With labels required, a board is left unwritten until its label is
// scanned; the terminal says so.
TEST(TzvFlashStationLabels, ARequiredLabelHoldsTheBoardUntilItIsScanned) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 3000);
  const std::string log = (dir.path() / "shift.jsonl").string();
  const std::string err = (dir.path() / "err.txt").string();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const Flash flash({"--station", "--simulate", "--sim-shift", "1", "--labels", "required", "--app",
                     image, "--log", log},
                    (dir.path() / "out.txt").string(), err, "", pipeFds[0]);
  close(pipeFds[0]);
  ASSERT_TRUE(WaitFor(err, "sim-1  board SIM-S00001 is here: scan its label"));
  // Unwritten meanwhile: nothing in the log, nothing sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Attempts(log).empty());
  const std::string label = "LBL-0042\n";
  ASSERT_EQ(write(pipeFds[1], label.data(), label.size()), static_cast<ssize_t>(label.size()));
  EXPECT_EQ(flash.Reap(), 0);
  close(pipeFds[1]);
  const std::vector<nlohmann::json> attempts = Attempts(log);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].at("label"), "LBL-0042");
  EXPECT_EQ(attempts[0].at("status"), "success");
}

}  // namespace
