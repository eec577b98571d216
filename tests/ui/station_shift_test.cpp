// The station as a window runs it: set up from the station's command line or
// a profile, pumped as a window's timer pumps it, its records in the log.
#include "ui/station_shift.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/image_check.h"
#include "station/attempt_log_file.h"
#include "station/station_host.h"
#include "ui/station_view.h"
#include "update/sha256.h"

namespace tzv::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The expected digests are worked out here from the bytes a test wrote, so a shift's header and
// log are compared with a value the shift did not supply itself. The cast is there because the
// hash takes unsigned bytes while a string holds char.
std::string Sha256Of(const std::string& bytes) {
  Sha256 hash;
  hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.HexDigest();
}

// Replaces whatever the file held. The stream is a temporary, closed at the end of the statement,
// so the bytes are on file before the next line reads them.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Json::parse throws on a malformed line, which fails the calling test: a half-written record
// cannot slip through. A missing log reads as no lines at all.
std::vector<Json> LogLines(const fs::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Gives each test its own folder with an image and a log path, plus the view and notes that Start
// hands to the shift. The tests drive a shift through PumpUntil, then compare view_ with the log
// file.
class StationShiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("tzv-station-shift-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off before TearDown may have left this folder behind; an old log in it
    // would upset the line counts and the checks that no log exists.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    image_ = (folder_ / "app.bin").string();
    imageBytes_ = std::string(3000, '\x5a');
    WriteFile(image_, imageBytes_);
    log_ = (folder_ / "shift.jsonl").string();
    // The image check and the attempt log are the real ones, working on real files, so the tests
    // cover what ends up on disk.
    platform_.checkImage = [](const std::string& path, const cli::Interruption* stop) {
      return cli::CheckImage(path, stop);
    };
    platform_.openAttemptLog = [](const std::string& path, std::string& error) {
      return std::unique_ptr<station::AttemptSink>(station::AttemptLogFile::Open(path, error));
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Every call writes the same line1.conf, so a test that goes through several profiles has just
  // the latest one on file.
  std::string WriteProfile(const std::string& text) {
    const std::string path = (folder_ / "line1.conf").string();
    WriteFile(path, text);
    return path;
  }

  // Null stands for a refused command line as well as for a shift that could not start; `error`
  // tells which. The shift reports into view_, which as a fixture member outlives the test's local
  // shift.
  std::unique_ptr<StationShift> Start(const std::vector<std::string>& args, std::string& error) {
    ShiftSetup setup;
    bool empty = false;
    if (!ParseStationArgs(args, setup, empty, error)) return nullptr;
    return StationShift::Start(setup, platform_, nullptr, view_, notes_, error);
  }

  // Pumps as a window's timer would, until `ready` or a minute passed.
  template <typename Ready>
  bool PumpUntil(StationShift& shift, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    // The condition is tested before the first pump, so one that already holds pumps nothing. The
    // deadline is looked at between pumps and does not cut short a Pump that blocks.
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return false;
      shift.Pump();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  fs::path folder_;
  std::string image_;
  std::string imageBytes_;
  std::string log_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Holds references to out_ and err_, so both stay declared above it: they are then built before
  // it and destroyed after it.
  cli::PlatformHooks platform_{.out = out_, .err = err_};
  StationView view_;
  std::vector<std::string> notes_;
};

TEST_F(StationShiftTest, AVirtualShiftIsWrittenAndEachBoardRecordedAfterTheShiftsOwnLine) {
  std::string error;
  std::unique_ptr<StationShift> shift =
      Start({"--simulate", "--sim-shift", "8", "--sim-ports", "4", "--app", image_, "--log", log_},
            error);
  ASSERT_TRUE(shift) << error;
  EXPECT_EQ(shift->header().kindWords, "application");
  EXPECT_EQ(shift->header().imageName, "app.bin");
  EXPECT_EQ(shift->header().sha256, Sha256Of(imageBytes_));
  EXPECT_FALSE(shift->header().expected);  // nothing pinned
  ASSERT_TRUE(PumpUntil(*shift, [&] { return shift->done(); }));
  EXPECT_EQ(shift->exitStatus(), 0);
  EXPECT_EQ(view_.figures().passed, 8u);
  EXPECT_EQ(view_.tiles().size(), 4u);
  EXPECT_EQ(view_.latest().size(), 8u);
  EXPECT_NE(view_.latest().front().find("success"), std::string::npos);

  const std::vector<Json> lines = LogLines(log_);
  // One line for the start of the shift and one for each of the eight boards.
  ASSERT_EQ(lines.size(), 9u);
  const Json& start = lines.front();
  EXPECT_EQ(start["event"], "shift-start");
  EXPECT_EQ(start["user"], station::UserName());
  EXPECT_EQ(start["host"], station::HostName());
  EXPECT_TRUE(start["profile"].is_null());
  EXPECT_EQ(start["sha256"], Sha256Of(imageBytes_));
  // A board's number has no place in the shift's own line, which is written before any board; the
  // loop below therefore starts at index 1.
  EXPECT_FALSE(start.contains("attempt"));
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i]["status"], "success") << i;
}

// The window's scan field hands each label to the shift: a board waits,
// its tile asking for the scan, until its label comes; then it gets its
// label and its own value.
TEST_F(StationShiftTest, AScannedLabelReleasesTheBoardWaitingForItWithItsOwnValue) {
  // Puts FF FF at offsets 100 and 101, where the fill byte is 5A, to match the --patch-expect FFFF
  // given below. Two bytes replace two, so the image keeps its 3000 bytes.
  imageBytes_.replace(100, 2, "\xff\xff");
  WriteFile(image_, imageBytes_);
  const std::string values = (folder_ / "values.txt").string();
  WriteFile(values, "A1A1\nB2B2\n");
  std::string error;
  std::unique_ptr<StationShift> shift =
      Start({"--simulate", "--sim-shift", "2", "--sim-ports", "2", "--app", image_, "--log", log_,
             "--labels", "required", "--patch-offset", "100", "--patch-values", values,
             "--patch-expect", "FFFF"},
            error);
  ASSERT_TRUE(shift) << error;
  // Counts afresh from the view's tiles at each call, so PumpUntil sees the change as the pumps
  // bring it.
  const auto asking = [&] {
    std::size_t count = 0;
    for (const Tile& tile : view_.tiles()) count += tile.word == "SCAN LABEL" ? 1 : 0;
    return count;
  };
  // Both boards have to be waiting before the first scan; otherwise the label without a port below
  // might not have a single possible taker.
  ASSERT_TRUE(PumpUntil(*shift, [&] { return asking() == 2; }));
  EXPECT_EQ(LogLines(log_).size(), 1u) << "no board is written before its label";
  // The order matters: LBL-2 names its port and takes sim-2 out of the wait, which leaves sim-1 as
  // the one board the unnamed LBL-1 can go to.
  shift->ScanLabel("LBL-2", "sim-2");
  shift->ScanLabel("LBL-1");
  ASSERT_TRUE(PumpUntil(*shift, [&] { return shift->done(); }));
  EXPECT_EQ(shift->exitStatus(), 0);
  const std::vector<Json> lines = LogLines(log_);
  ASSERT_EQ(lines.size(), 3u);
  std::map<std::string, std::string> labels;
  // A set, since which board gets which value is left open. Two entries from two boards also show
  // that no value was used twice.
  std::set<std::string> patches;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    labels[lines[i]["port"]] = lines[i]["label"];
    patches.insert(lines[i]["patch"].get<std::string>());
    EXPECT_EQ(lines[i]["patch_offset"], 100);
  }
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"sim-1", "LBL-1"}, {"sim-2", "LBL-2"}}));
  EXPECT_EQ(patches, (std::set<std::string>{"A1A1", "B2B2"}));
}

TEST_F(StationShiftTest, AProfileFixesTheImageItsDigestThePortsAndTheLog) {
  // The text is kept because the log's profile_sha256 is checked against the digest of the whole
  // file, comment line and quotes included. LOG is quoted here, yet the log is read back at the
  // bare path.
  const std::string text = "# line 1\nKIND=app\nIMAGE=" + image_ +
                           "\nSHA256=" + Sha256Of(imageBytes_) + "\nPORTS=sim-1,sim-2\nLOG=\"" +
                           log_ + "\"\n";
  const std::string profile = WriteProfile(text);
  std::string error;
  std::unique_ptr<StationShift> shift =
      Start({"--profile", profile, "--simulate", "--sim-shift", "4", "--sim-ports", "2"}, error);
  ASSERT_TRUE(shift) << error;
  // True because the profile pins a digest and the image has it; the shift without a pinned digest
  // has false here.
  EXPECT_TRUE(shift->header().expected);
  EXPECT_EQ(shift->header().profile, profile);
  EXPECT_EQ(shift->header().ports, (std::vector<std::string>{"sim-1", "sim-2"}));
  ASSERT_TRUE(PumpUntil(*shift, [&] { return shift->done(); }));
  const std::vector<Json> lines = LogLines(log_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["profile"], profile);
  EXPECT_EQ(lines[0]["profile_sha256"], Sha256Of(text));
  EXPECT_EQ(lines[0]["ports"], Json::array({"sim-1", "sim-2"}));
}

TEST_F(StationShiftTest, StoppingWhileBoardsAreWrittenRecordsThemAsInterrupted) {
  std::string error;
  // Slow boards: each reply waits, so the shift is stopped mid-write.
  std::unique_ptr<StationShift> shift = Start({"--simulate", "--sim-shift", "4", "--sim-ports", "2",
                                               "--sim-delay", "20", "--app", image_, "--log", log_},
                                              error);
  ASSERT_TRUE(shift) << error;
  // One board being written is enough to go on. The other port may not have begun, so the count
  // checked below is at least 1, not 2.
  ASSERT_TRUE(PumpUntil(*shift, [&] {
    for (const Tile& tile : view_.tiles())
      if (tile.state == station::PortState::Writing) return true;
    return false;
  }));
  // Ends the shift within the time given and needs no further PumpUntil; the log and the tiles are
  // read after it, when the interrupted boards are recorded.
  EXPECT_TRUE(shift->Finish(10s));
  EXPECT_TRUE(shift->done());
  EXPECT_GE(view_.figures().interrupted, 1u);
  std::size_t interrupted = 0;
  // A line without a status reads as an empty string and adds 0; a match adds 1.
  for (const Json& line : LogLines(log_)) interrupted += line.value("status", "") == "interrupted";
  EXPECT_EQ(interrupted, view_.figures().interrupted);
  bool told = false;
  for (const Tile& tile : view_.tiles()) told = told || tile.word == "INTERRUPTED";
  EXPECT_TRUE(told);
}

TEST_F(StationShiftTest, AShiftThatCannotStartSaysWhyAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // As long as a SHA-256 in hex, so the case is refused for not matching the image rather than for
  // its form.
  const std::string other(64, '0');
  const std::vector<Case> cases = {
      {"not the pinned image",
       {"--simulate", "--app", image_, "--expect-sha256", other, "--log", log_},
       "is not the expected image"},
      {"the log is the image", {"--simulate", "--app", image_, "--log", image_}, "image"},
      {"no such image", {"--simulate", "--app", image_ + ".gone", "--log", log_}, "app.bin.gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Start(c.args, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Nothing removes the log between cases, so one written by any case would fail those after it
    // too.
    EXPECT_FALSE(fs::exists(log_));
  }
  // One case names the image as its own log. Reading the bytes back shows that the refusal came
  // before anything was added to the image or cut from it.
  std::ifstream in(image_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), imageBytes_);
}

TEST_F(StationShiftTest, TheWindowsCommandLineIsTheStationsWithAProfileInPlaceOfWhatItFixes) {
  // These cases are parsed and never started, so the port named here need not exist on the
  // machine.
  const std::string good = "KIND=app\nIMAGE=" + image_ + "\nSHA256=" + Sha256Of(imageBytes_) +
                           "\nPORTS=1-3.1\nLOG=" + log_ + "\n";
  struct Case {
    const char* name;
    std::string profile;  // written when not empty
    std::vector<std::string> args;
    const char* says;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the station's own options",
       "",
       {"--app", image_, "--port", "1-3.1,1-3.2", "--count", "5"},
       ""},
      {"a profile and a count", good, {"--profile", "@", "--count", "5"}, ""},
      {"an image beside the profile",
       good,
       {"--profile", "@", "--app", image_},
       "--app is the profile's to set (IMAGE)"},
      {"a log beside the profile",
       good,
       {"--profile", "@", "--log", log_},
       "--log is the profile's to set (LOG)"},
      {"a kind that is none", "KIND=rom\nLOG=x\n", {"--profile", "@"}, "sets KIND to 'rom'"},
      {"no log", "KIND=app\nIMAGE=" + image_ + "\n", {"--profile", "@"}, "sets no LOG"},
      {"an empty digest",
       "KIND=app\nIMAGE=" + image_ + "\nSHA256=\nPORTS=1-1\nLOG=x\n",
       {"--profile", "@"},
       "SHA256"},
      {"a line that is no setting",
       "KIND=app\nIMAGE " + image_ + "\n",
       {"--profile", "@"},
       "line 2: not NAME=value"},
      {"no such profile", "", {"--profile", "/nonexistent/line.conf"}, "cannot read the profile"},
      {"a profile given twice", good, {"--profile", "@", "--profile", "@"}, "twice"},
      {"the listing", "", {"--list"}, "--list"},
      {"JSON", "", {"--app", image_, "--json"}, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // "@" stands for the path of the profile, known only once the file is written. Cases without a
    // profile text keep their arguments as they are, such as the path that does not exist.
    if (!c.profile.empty()) {
      const std::string path = WriteProfile(c.profile);
      for (std::string& arg : args)
        if (arg == "@") arg = path;
    }
    ShiftSetup setup;
    // Starts as the opposite of what is expected, so the check below shows that the parser sets
    // it, on a refusal too.
    bool empty = true;
    std::string error;
    const bool parsed = ParseStationArgs(args, setup, empty, error);
    EXPECT_FALSE(empty);
    if (std::string(c.says).empty()) {
      EXPECT_TRUE(parsed) << error;
      EXPECT_TRUE(setup.options.station);
      // Holds for both accepted cases because each passes --count 5; another accepted case would
      // have to do the same.
      EXPECT_EQ(setup.options.count, 5u);
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
  }
  ShiftSetup setup;
  bool empty = false;
  std::string error;
  // No arguments at all is told apart from a refusal: the result is false as well, but `empty` is
  // set and there is no error text.
  EXPECT_FALSE(ParseStationArgs({}, setup, empty, error));
  EXPECT_TRUE(empty);
  EXPECT_TRUE(error.empty());
}

TEST(StationWindowAnswerTest, HelpAndVersionAreAnsweredWithoutAShift) {
  const auto answer = [](std::vector<std::string> args) {
    return StationWindowAnswer(args, "station", "2.0.1.1");
  };
  EXPECT_EQ(answer({"--version"}), "station 2.0.1.1\n");
  // The last set shows that --help is answered even behind options that would otherwise start a
  // shift.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--simulate", "--app", "a.bin", "--help"}}) {
    const std::string text = answer(args);
    EXPECT_EQ(text.rfind("usage: station [--profile FILE]", 0), 0u) << text;
    EXPECT_NE(text.find("--profile FILE"), std::string::npos);
  }
  // An empty answer means there is nothing to print and the shift goes ahead.
  EXPECT_EQ(answer({}), "");
  EXPECT_EQ(answer({"--simulate", "--app", "a.bin"}), "");
}

TEST(StationViewTest, EachStateHasItsWordAndToneAndTheCountsTheirRate) {
  using station::PortState;
  struct Case {
    PortState state;
    TileTone tone;
    const char* word;
    const char* words;
  };
  const Case cases[] = {
      {PortState::Waiting, TileTone::Idle, "WAITING", "waiting"},
      {PortState::Writing, TileTone::Busy, "WRITING", "writing SN1 42% (attempt 2)"},
      {PortState::Passed, TileTone::Good, "PASSED", "passed SN1 in 3.2 s: unplug it"},
      {PortState::Failed, TileTone::Bad, "FAILED", "failed SN1 (attempt 2): Device removed"},
      {PortState::PresentAtStart, TileTone::Attention, "UNPLUG",
       "present at start: SN1, unplug and plug it back to write it"},
      {PortState::Interrupted, TileTone::Attention, "INTERRUPTED",
       "interrupted SN1 (attempt 2): write it again"},
  };
  // Each line carries a block count, time, reason and attempt whatever its state, so the expected
  // words also show which of them a state leaves out. 21 of 50 blocks gives the 42% of the writing
  // tile.
  for (const Case& c : cases) {
    station::PortLine line;
    line.port = "1-3.2";
    line.state = c.state;
    line.serial = c.state == PortState::Waiting ? "" : "SN1";
    line.block = 21;
    line.blocks = 50;
    line.seconds = 3.2;
    line.reason = "Device removed";
    line.attempt = 2;
    const Tile tile = TileOf(line);
    EXPECT_EQ(tile.port, "1-3.2");
    EXPECT_EQ(tile.tone, c.tone) << c.word;
    EXPECT_EQ(tile.word, c.word);
    EXPECT_EQ(tile.words, c.words);
  }
  station::TallyFigures figures;
  figures.passed = 9;
  figures.failed = 1;
  figures.boards = 10;
  // Ten boards in 30 seconds would make 1200 an hour; so early in a shift no rate is shown.
  EXPECT_EQ(CountsOf(figures, 30s).boardsPerHour, "-");
  // Ten boards in half an hour make 20 an hour. The failed board counts: the nine passed alone
  // would make 18.
  EXPECT_EQ(CountsOf(figures, 30min).boardsPerHour, "20");
  EXPECT_EQ(CountsOf(figures, 30min).yield, "90.0%");
  // Without boards there is nothing to divide by, so the yield is a dash instead of a percentage.
  EXPECT_EQ(CountsOf({}, 30min).yield, "-");
}

}  // namespace
}  // namespace tzv::ui
