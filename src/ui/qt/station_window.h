// The station window: the production station (tzv-flash --station) for a
// line's operators. What its profile fixes above, read-only; a tile per port;
// the counts and the latest attempts below; Start and Stop. The shift runs on
// the window's own event loop (StationShift, pumped by a timer); the records
// are the shift's, never the window's.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ui/qt/station_platform.h"
#include "ui/station_shift.h"
#include "ui/station_view.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class QComboBox;
class QLineEdit;

namespace tzv {

class TileGrid;

inline constexpr const char* kStationTitle = "Tarvik Zoriv Voredir Station";
// How often the shift is pumped. The queue is looked at, not waited on: an
// update's next step waits for it up to this long, and a virtual shift pulls
// a written board 20 ms after its last reply (a pump every 12 ms lost boards
// written at --sim-delay 20 as removed).
inline constexpr auto kStationPumpInterval = std::chrono::milliseconds(5);
// The most a close waits for the boards being written to be recorded.
inline constexpr auto kStationCloseWait = std::chrono::seconds(5);

// Where the operator's "Open profile..." gets its file; an empty string: cancelled.
using ProfileChooser = std::function<QString(QWidget* owner)>;

class StationWindow : public QWidget {
  Q_OBJECT

 public:
  explicit StationWindow(StationPlatform platform, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Takes what the next Start runs, and shows it; refused while a shift runs.
  bool Open(ui::ShiftSetup setup);
  // Reads the profile at `path` as --profile does and opens it; false (the
  // reason shown) when it is refused.
  bool OpenProfile(const QString& path);
  // A new shift of what was opened, on an empty view; false (the reason
  // shown) when it cannot start.
  bool Start();
  // The operator's Stop: the boards being written are ended and recorded as
  // interrupted; the shift is done once they are.
  void Stop();

  void SetProfileChooser(ProfileChooser chooser) { chooser_ = std::move(chooser); }

  // A shift was started and is not done.
  bool running() const;
  bool opened() const { return setup_.has_value(); }
  // The last shift's exit status as tzv-flash --station's; 2 when the last
  // start was refused; 0 before any.
  int exitStatus() const;
  const ui::StationView& view() const { return view_; }
  const ui::StationShift* shift() const { return shift_.get(); }
  TileGrid* grid() const { return grid_; }

 signals:
  // The shift is over: stopped, or a count or a virtual shift reached its end.
  void shiftEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void Tick();
  void Redraw();
  void ShowCounts();
  void ShowSetup();
  void ShowHeader(const ui::ShiftHeader& header);
  void ShowState();
  void ChooseProfile();
  void Tell(const QString& text);
  void TakeOutput();
  void ScanLabel();
  void ShowLabelPorts();

  const StationPlatform platform_;
  std::optional<ui::ShiftSetup> setup_;
  // The shift's platform hooks write here; what it says is shown as messages.
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<cli::PlatformHooks> hooks_;
  // The view is the shift's listener: it outlives the shift.
  ui::StationView view_;
  std::unique_ptr<ui::StationShift> shift_;
  bool ended_ = true;
  bool refused_ = false;
  bool stopping_ = false;
  std::size_t shownMessages_ = 0;
  std::deque<std::string> shownLatest_;
  std::chrono::steady_clock::time_point countsShown_;
  ProfileChooser chooser_;

  QTimer* timer_ = nullptr;
  QLabel* kind_ = nullptr;
  QLabel* image_ = nullptr;
  QLabel* bytes_ = nullptr;
  QLabel* sha256_ = nullptr;
  QLabel* check_ = nullptr;
  QLabel* ports_ = nullptr;
  QLabel* log_ = nullptr;
  QLabel* profile_ = nullptr;
  QLabel* state_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* passed_ = nullptr;
  QLabel* failed_ = nullptr;
  QLabel* interrupted_ = nullptr;
  QLabel* yield_ = nullptr;
  QLabel* perHour_ = nullptr;
  TileGrid* grid_ = nullptr;
  QListWidget* latest_ = nullptr;
  QPlainTextEdit* messages_ = nullptr;
  // With --labels: the barcode reader's field (a keyboard to the system) and
  // the port its next label is for.
  QWidget* scan_ = nullptr;
  QLineEdit* label_ = nullptr;
  QComboBox* labelPort_ = nullptr;
};

}  // namespace tzv
