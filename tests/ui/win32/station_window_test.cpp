// The station window in this process under Wine, driven by its messages:
// a virtual shift to its end, Stop while boards are written, Start again,
// labels scanned for their boards, a profile opened through Open
// profile..., a shift refused, and 32 ports laid out on a 1366 x 768 screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "link/win32/win32_hid_backend.h"
#include "ui/win32/station_test_support.h"
#include "ui/win32/station_tiles.h"
#include "update/sha256.h"

namespace tzv {
namespace {

using namespace std::chrono_literals;

class Win32StationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("tzv-station-window-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++counter));
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "shift.jsonl";
    window_ = std::make_unique<StationWindow>([] { return MakeWin32HidBackend(); },
                                              FillWindowsStationPlatform);
    ASSERT_NE(window_->Create(), nullptr);
    ShowWindow(window_->window(), SW_SHOWNORMAL);
  }
  void TearDown() override {
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A virtual shift's command line, with the window's own log.
  std::vector<std::string> Shift(const std::string& boards, const std::string& ports,
                                 const std::string& delay = "0") const {
    std::vector<std::string> args = {"--simulate", "--sim-shift",  boards,  "--sim-ports", ports,
                                     "--app",      TZV_DEMO_IMAGE, "--log", log_.string()};
    if (delay != "0") args.insert(args.end(), {"--sim-delay", delay});
    return args;
  }
  bool Start(const std::vector<std::string>& args) {
    ui::ShiftSetup setup;
    bool empty = false;
    std::string error;
    EXPECT_TRUE(ui::ParseStationArgs(args, setup, empty, error)) << error;
    return window_->StartShift(setup);
  }
  HWND Control(int id) const { return GetDlgItem(window_->window(), id); }
  void Click(int id) {
    SendMessageA(window_->window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(id)));
  }
  bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }

  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::unique_ptr<StationWindow> window_;
};

TEST_F(Win32StationWindow, RunsAVirtualShiftToItsEndShowingEachBoardOnItsPortsTile) {
  ASSERT_TRUE(Start(Shift("8", "4", "3")));
  EXPECT_FALSE(Enabled(IDC_STATION_START));
  EXPECT_FALSE(Enabled(IDC_STATION_OPEN)) << "another profile while the shift runs";
  EXPECT_TRUE(Enabled(IDC_STATION_STOP));
  // What each port's tile said on its way, as its window's text.
  std::set<std::string> seen;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const std::string& text : TileTexts(window_->window())) seen.insert(text);
        return !window_->running();
      },
      120s));
  EXPECT_EQ(RecordsWith(log_, "success").size(), 8u);
  EXPECT_EQ(window_->exitStatus(), 0);
  const std::vector<std::string> tiles = TileTexts(window_->window());
  ASSERT_EQ(tiles.size(), 4u);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i].rfind("sim-" + std::to_string(i + 1) + ": ", 0), 0u) << tiles[i];
  }
  const auto saw = [&](const std::string& words) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& text) {
      return text.find(words) != std::string::npos;
    });
  };
  EXPECT_TRUE(saw(": WRITING: writing SIM-S0000"));
  // A virtual board is pulled 20 ms after it passed: a window timer held back
  // longer than that (a loaded machine) draws its pull in the same tick, and
  // the tile says the pass in its waiting line instead. Either way the tile
  // told it; the PASSED tile itself is the view's, checked in its own suite.
  EXPECT_TRUE(saw(": PASSED: passed SIM-S0000") || saw("(last: passed SIM-S0000"));
  const std::string counts = Text(Control(IDC_STATION_COUNTS));
  EXPECT_NE(counts.find("SHIFT ENDED"), std::string::npos) << counts;
  EXPECT_NE(counts.find("passed 8"), std::string::npos) << counts;
  EXPECT_NE(counts.find("failed 0"), std::string::npos) << counts;
  const std::string image = Text(Control(IDC_STATION_IMAGE));
  EXPECT_NE(image.find("demo-app.bin"), std::string::npos) << image;
  EXPECT_NE(image.find("not pinned"), std::string::npos) << image;
  // The size as an operator reads it.
  ASSERT_EQ(std::filesystem::file_size(TZV_DEMO_IMAGE), 3000u);
  const std::string details = Text(Control(IDC_STATION_DETAILS));
  EXPECT_EQ(details.rfind("3,000 bytes", 0), 0u) << details;
  EXPECT_EQ(SendMessageA(Control(IDC_STATION_LATEST), LB_GETCOUNT, 0, 0), 8);
  EXPECT_FALSE(IsWindowVisible(Control(IDC_STATION_SCAN))) << "a scan field without --labels";
  // Ended: a new shift may start, or another profile be opened.
  EXPECT_TRUE(Enabled(IDC_STATION_START));
  EXPECT_TRUE(Enabled(IDC_STATION_OPEN));
  EXPECT_FALSE(Enabled(IDC_STATION_STOP));
}

TEST_F(Win32StationWindow, StopWhileWritingRecordsTheBoardsAsInterruptedAndStartRunsAgain) {
  ASSERT_TRUE(Start(Shift("8", "4", "5")));
  std::vector<std::string> writing;
  ASSERT_TRUE(PumpUntil(
      [&] {
        writing = PortsShowing(window_->window(), "WRITING");
        return !writing.empty() || !window_->running();
      },
      120s));
  ASSERT_FALSE(writing.empty()) << "the shift ended before a board was being written";
  Click(IDC_STATION_STOP);
  EXPECT_FALSE(Enabled(IDC_STATION_STOP));
  ASSERT_TRUE(PumpUntil([&] { return !window_->running(); }, 60s));

  const std::vector<nlohmann::json> interrupted = RecordsWith(log_, "interrupted");
  std::set<std::string> interruptedPorts;
  for (const nlohmann::json& record : interrupted) interruptedPorts.insert(PortOf(record));
  for (const std::string& port : writing) {
    EXPECT_EQ(interruptedPorts.count(port), 1u) << port << " was writing when stopped";
  }
  EXPECT_LT(RecordsWith(log_, "success").size(), 8u);
  const std::vector<std::string> shown = PortsShowing(window_->window(), "INTERRUPTED");
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), interruptedPorts)
      << ::testing::PrintToString(TileTexts(window_->window()));
  const std::string counts = Text(Control(IDC_STATION_COUNTS));
  EXPECT_NE(counts.find("interrupted " + std::to_string(interruptedPorts.size())),
            std::string::npos)
      << counts;

  // Start: the same station again, on a view of its own.
  ASSERT_TRUE(Enabled(IDC_STATION_START));
  const std::size_t before = RecordsWith(log_, "success").size();
  Click(IDC_STATION_START);
  ASSERT_TRUE(window_->running());
  EXPECT_TRUE(PortsShowing(window_->window(), "INTERRUPTED").empty());
  ASSERT_TRUE(PumpUntil([&] { return !window_->running(); }, 120s));
  EXPECT_EQ(RecordsWith(log_, "success").size(), before + 8)
      << ::testing::PrintToString(LinesOf(log_)) << ::testing::PrintToString(window_->messages());
}

// --labels required: no board is written before its label is scanned; the
// field takes a label for the next board, or for the board on a port chosen.
TEST_F(Win32StationWindow, ScannedLabelsGoToTheirBoardsRecords) {
  std::vector<std::string> args = Shift("2", "2");
  args.insert(args.end(), {"--labels", "required"});
  ASSERT_TRUE(Start(args));
  const HWND field = Control(IDC_STATION_SCAN);
  const HWND port = Control(IDC_STATION_SCAN_PORT);
  ASSERT_TRUE(IsWindowVisible(field));
  const auto waitingForLabels = [&] {
    std::vector<std::string> ports;
    for (const std::string& text : TileTexts(window_->window())) {
      if (text.find("scan its label") != std::string::npos) {
        ports.push_back(text.substr(0, text.find(": ")));
      }
    }
    return ports;
  };
  ASSERT_TRUE(PumpUntil([&] { return waitingForLabels().size() == 2; }, 120s))
      << ::testing::PrintToString(TileTexts(window_->window()));
  EXPECT_TRUE(PortsShowing(window_->window(), "WRITING").empty());
  // The board on the port chosen, then the next board (the one left).
  const std::string chosen = waitingForLabels().back();
  const LRESULT item = SendMessageA(port, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(chosen.c_str()));
  ASSERT_GT(item, 0) << chosen << " is not offered";
  SendMessageA(port, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  SetWindowTextA(field, " LBL-0002 ");
  // Enter in the field, as the dialog manager tells it.
  SendMessageA(window_->window(), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(Text(field), "");
  EXPECT_EQ(SendMessageA(port, CB_GETCURSEL, 0, 0), 0) << "the next label is for the next board";
  SetWindowTextA(field, "LBL-0001");
  SendMessageA(window_->window(), WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(PumpUntil([&] { return !window_->running(); }, 120s));
  const std::vector<nlohmann::json> passed = RecordsWith(log_, "success");
  ASSERT_EQ(passed.size(), 2u);
  for (const nlohmann::json& record : passed) {
    const bool onChosen = PortOf(record) == chosen;
    const nlohmann::json label = record.value("label", nlohmann::json());
    EXPECT_TRUE(label == (onChosen ? "LBL-0002" : "LBL-0001")) << record.dump();
  }
}

TEST_F(Win32StationWindow, OpenProfileStartsTheProfilesStationAndShowsItsImageAsExpected) {
  std::ifstream image(TZV_DEMO_IMAGE, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(image)),
                                        std::istreambuf_iterator<char>());
  Sha256 hash;
  hash.Update(bytes);
  const std::string sha256 = hash.HexDigest();
  const std::filesystem::path profile = folder_ / "station-line1.conf";
  std::ofstream(profile) << "KIND=app\nIMAGE=" << TZV_DEMO_IMAGE << "\nSHA256=" << sha256
                         << "\nPORTS=1-3.1,1-3.2\nLOG=" << log_.string() << "\n";
  std::string offered;
  window_->SetFileChooser([&](HWND, const FileDialogRequest& request) {
    offered = request.filter;
    return std::optional<std::string>(profile.string());
  });
  ASSERT_TRUE(Enabled(IDC_STATION_OPEN));
  EXPECT_FALSE(Enabled(IDC_STATION_START)) << "nothing to start before a profile";
  Click(IDC_STATION_OPEN);
  EXPECT_NE(offered.find("*.conf"), std::string::npos) << offered;
  ASSERT_TRUE(window_->running()) << (window_->messages().empty() ? ""
                                                                  : window_->messages().back());
  const std::string shown = Text(Control(IDC_STATION_IMAGE));
  EXPECT_NE(shown.find("demo-app.bin: expected"), std::string::npos) << shown;
  const std::string digest = Text(Control(IDC_STATION_DIGEST));
  EXPECT_NE(digest.find("sha256 " + sha256), std::string::npos) << digest;
  const std::string details = Text(Control(IDC_STATION_DETAILS));
  EXPECT_NE(details.find("station-line1.conf"), std::string::npos) << details;
  EXPECT_FALSE(Enabled(IDC_STATION_OPEN));
  Click(IDC_STATION_STOP);
  EXPECT_TRUE(PumpUntil([&] { return !window_->running(); }, 30s));
}

TEST_F(Win32StationWindow, ARefusedShiftIsToldInTheWindowWhichStaysStopped) {
  const std::vector<std::string> args = {"--simulate", "--app", (folder_ / "missing.bin").string(),
                                         "--log", log_.string()};
  EXPECT_FALSE(Start(args));
  EXPECT_FALSE(window_->running());
  EXPECT_EQ(window_->exitStatus(), 2);
  const std::string message = Text(Control(IDC_STATION_MESSAGE));
  EXPECT_NE(message.find("The shift did not start: "), std::string::npos) << message;
  EXPECT_NE(message.find("missing.bin"), std::string::npos) << message;
  EXPECT_TRUE(Enabled(IDC_STATION_OPEN));
  EXPECT_FALSE(Enabled(IDC_STATION_STOP));
}

// The smallest size at which the longest big word fits a tile, from a metre.
constexpr int kReadableWord = 20;

TEST_F(Win32StationWindow, ThirtyTwoPortsFitA1366By768ScreenWithReadableTiles) {
  SetWindowPos(window_->window(), nullptr, 0, 0, 1366, 728, SWP_NOZORDER);
  ASSERT_TRUE(Start(Shift("32", "32")));
  ASSERT_TRUE(PumpUntil([&] { return TilesOf(window_->window()).size() == 32; }, 120s));
  RECT client;
  GetClientRect(window_->window(), &client);
  RECT message;
  GetWindowRect(Control(IDC_STATION_MESSAGE), &message);
  MapWindowPoints(nullptr, window_->window(), reinterpret_cast<POINT*>(&message), 2);
  RECT header;
  GetWindowRect(Control(IDC_STATION_DIGEST), &header);
  MapWindowPoints(nullptr, window_->window(), reinterpret_cast<POINT*>(&header), 2);
  std::vector<RECT> places;
  const HDC dc = GetDC(window_->window());
  for (HWND tile : TilesOf(window_->window())) {
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(IsWindowVisible(tile));
    RECT place;
    GetWindowRect(tile, &place);
    MapWindowPoints(nullptr, window_->window(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_GE(place.left, 0);
    EXPECT_LE(place.right, client.right);
    EXPECT_GE(place.top, header.bottom) << "under the image's lines";
    EXPECT_LE(place.bottom, message.top) << "above the messages and counts";
    const int width = place.right - place.left - 2 * std::max(4L, (place.bottom - place.top) / 16);
    EXPECT_GE(FittingFontHeight(dc, L"INTERRUPTED", width, 200), kReadableWord);
    for (const RECT& other : places) {
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &place, &other)) << "tiles overlap";
    }
    places.push_back(place);
  }
  // The image's sha256 whole on its line, in the line's own font.
  const HWND digest = Control(IDC_STATION_DIGEST);
  const std::string sha256 = Text(digest).substr(0, std::string("sha256 ").size() + 64);
  ASSERT_EQ(sha256.rfind("sha256 ", 0), 0u) << sha256;
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(digest, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32A(dc, sha256.c_str(), static_cast<int>(sha256.size()), &extent);
  SelectObject(dc, previous);
  RECT line;
  GetClientRect(digest, &line);
  EXPECT_LE(extent.cx, line.right) << "the sha256 is cut short";
  ReleaseDC(window_->window(), dc);
  window_.reset();  // gone while boards are written: the shift ends them first
}

// The grid for every count a line has, in the tile area of a 1366 x 768
// screen: every tile inside, none overlapping, none too small for its word.
TEST(Win32StationGrid, EveryCountUpTo32FitsTheAreaWithoutScrolling) {
  const RECT area{0, 70, 1366, 70 + 440};
  const HDC dc = GetDC(nullptr);
  for (std::size_t count = 1; count <= 32; ++count) {
    SCOPED_TRACE(count);
    const TileGrid grid = GridFor(count, area.right - area.left, area.bottom - area.top);
    ASSERT_GE(grid.columns * grid.rows, static_cast<int>(count));
    std::vector<RECT> places;
    for (std::size_t i = 0; i < count; ++i) {
      const RECT place = TilePlace(grid, area, i);
      EXPECT_GE(place.left, area.left);
      EXPECT_GE(place.top, area.top);
      EXPECT_LE(place.right, area.right);
      EXPECT_LE(place.bottom, area.bottom);
      EXPECT_GT(place.right - place.left, place.bottom - place.top) << "a tile is read across";
      for (const RECT& other : places) {
        RECT both;
        EXPECT_FALSE(IntersectRect(&both, &place, &other));
      }
      places.push_back(place);
    }
    EXPECT_GE(FittingFontHeight(dc, L"INTERRUPTED", grid.tileWidth - 16, 200), kReadableWord);
  }
  // Fewer tiles are larger ones.
  EXPECT_GT(GridFor(4, 1366, 440).tileHeight, GridFor(32, 1366, 440).tileHeight);
  ReleaseDC(nullptr, dc);
}

// The station's texts are UTF-8 (serials, the image's name); a path from the
// command line is in the ANSI code page. Both show as written.
TEST(Win32StationText, UtfEightAndAnsiTextShowAsWritten) {
  const std::wstring name = L"caf\u00E9-line \u00FCber.bin";
  EXPECT_EQ(WideText("caf\xC3\xA9-line \xC3\xBC"
                     "ber.bin"),
            name);
  const std::optional<std::string> ansi = InAnsiCodePage(name);
  if (ansi && *ansi !=
                  "caf\xC3\xA9-line \xC3\xBC"
                  "ber.bin") {
    EXPECT_EQ(WideText(*ansi), name);
  }
  EXPECT_EQ(WideText("sim-1: PASSED"), L"sim-1: PASSED");
  EXPECT_EQ(WideText(""), L"");
}

}  // namespace
}  // namespace tzv
