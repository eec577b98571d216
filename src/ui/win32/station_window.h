// The station window on plain Win32: the shift's image above, a tile per
// port, the counts and the latest attempts below, Open profile..., Start
// and Stop. The shift runs on the window's thread, pumped from a timer;
// the records are the station's own (StationShift), never the window's.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/flash_command.h"
#include "ui/station_shift.h"
#include "ui/station_view.h"
#include "ui/win32/file_chooser.h"

namespace tzv {

// Control ids of the station window.
inline constexpr int IDC_STATION_OPEN = 2001;
inline constexpr int IDC_STATION_START = 2002;
inline constexpr int IDC_STATION_STOP = 2003;
inline constexpr int IDC_STATION_IMAGE = 2010;
inline constexpr int IDC_STATION_DETAILS = 2011;
inline constexpr int IDC_STATION_DIGEST = 2015;
// With --labels: the field a barcode reader types into (Enter scans), and
// the board the label is for ("the next board", or a port).
inline constexpr int IDC_STATION_SCAN = 2016;
inline constexpr int IDC_STATION_SCAN_PORT = 2017;
inline constexpr int IDC_STATION_COUNTS = 2012;
inline constexpr int IDC_STATION_MESSAGE = 2013;
inline constexpr int IDC_STATION_LATEST = 2014;
// Tile n (from 0) has id IDC_STATION_FIRST_TILE + n; its text is TileText.
inline constexpr int IDC_STATION_FIRST_TILE = 3000;

inline constexpr const wchar_t* kStationCaption = L"Tarvik Zoriv Voredir Station";

// How long a close waits for the boards being written to be recorded.
inline constexpr auto kCloseWait = std::chrono::seconds(5);

// The hooks tzv-flash.exe gives a station: the image check, the --log file,
// the host's name. Windows has no journal.
void FillWindowsStationPlatform(cli::PlatformHooks& platform);

class StationWindow {
 public:
  StationWindow(cli::BackendFactory makeHardwareBackend,
                std::function<void(cli::PlatformHooks&)> fillPlatform);
  ~StationWindow();
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  // Creates the window (not shown); null when it could not be made.
  HWND Create();
  HWND window() const { return window_; }
  // The program's own window: its end ends the message loop.
  void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  // Starts a shift with `setup`, when none is running; false with the
  // reason shown in the window when it cannot start.
  bool StartShift(const ui::ShiftSetup& setup);
  // The operator's Stop: the boards being written end as interrupted.
  void StopShift();
  // The profile the operator chose, read as --profile FILE; false with the
  // reason shown when it is refused.
  bool OpenProfile(const std::string& path);
  // The scan field's label, for its board: Enter in the field.
  void ScanLabel();

  bool running() const;
  // tzv-flash --station's exit status for the last shift; 2 when the last
  // start was refused; 0 before any.
  int exitStatus() const;
  const ui::StationView& view() const { return view_; }
  // What the window told the operator, oldest first.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK TileProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void OnCreate();
  void OnTimer();
  // What the shift did since the last look: its tiles, counts and messages.
  void ShowShiftWork();
  void OnCommand(int id);
  void OnClose();
  void EndShiftForExit();
  void Layout();
  void Refresh();
  void RefreshHeader();
  void RefreshCounts();
  void RefreshButtons();
  void FillLatest();
  void RefreshScan();
  bool scanning() const;
  void Tell(const std::string& text);
  void PaintTile(HWND tile);

  cli::BackendFactory makeHardwareBackend_;
  std::function<void(cli::PlatformHooks&)> fillPlatform_;
  FileChooser chooser_;
  HWND window_ = nullptr;
  bool quitOnDestroy_ = false;
  HWND open_ = nullptr;
  HWND start_ = nullptr;
  HWND stop_ = nullptr;
  HWND image_ = nullptr;
  HWND details_ = nullptr;
  HWND digest_ = nullptr;  // the image's sha256 and the log, the window's whole width
  HWND counts_ = nullptr;
  HWND message_ = nullptr;
  HWND latest_ = nullptr;
  HWND scanName_ = nullptr;
  HWND scan_ = nullptr;
  HWND scanFor_ = nullptr;
  HWND scanPort_ = nullptr;
  std::vector<std::string> scanPorts_;  // the ports offered after "the next board"
  std::vector<HWND> tiles_;
  std::vector<std::string> tileTexts_;  // what each tile shows, to redraw only changes
  std::deque<std::string> latestShown_;
  HFONT headerFont_ = nullptr;
  HFONT detailsFont_ = nullptr;
  HFONT countsFont_ = nullptr;
  HFONT listFont_ = nullptr;
  HFONT buttonFont_ = nullptr;

  // The platform hooks the shift is given write here; it outlives the shift.
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<ui::ShiftSetup> setup_;  // the last one started, for Start
  ui::StationView view_;
  std::unique_ptr<ui::StationShift> shift_;
  bool stopping_ = false;
  bool endTold_ = false;
  int refusedStatus_ = 0;
  std::size_t viewMessagesTold_ = 0;
  std::vector<std::string> messages_;
  std::chrono::steady_clock::time_point countsShown_;
};

}  // namespace tzv
