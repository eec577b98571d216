/*
 * Runs the operators' window around one shift at a time. BuildControls makes the widgets once;
 * after that a timer calls Tick, which pumps the shift, moves what its hooks printed into the
 * messages and redraws from view_ when that has changed. Open only stores a setup and shows it,
 * and Start turns the stored setup into a shift that reports into view_. The state line, the
 * grid's hint and the buttons are all worked out in ShowState from the shift and the refused_ and
 * stopping_ flags, so code that changes one of these has to call it afterwards.
 */
#include "ui/qt/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/art.h"
#include "ui/qt/station_grid.h"

namespace tzv {
namespace {

// Takes the bytes as UTF-8, unlike FileName, which takes a path in the system's local encoding.
QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// A value of the header: one line. A long one (a path, a digest) is elided
// when the window is narrow (the whole of it in its tooltip), so it never
// widens the window; a short one (the kind, the size, the check) is always
// shown whole.
class ValueLabel : public QLabel {
 public:
  enum Length { Short, Long };
  ValueLabel(const char* name, Length length, QWidget* parent) : QLabel(parent), length_(length) {
    setObjectName(QString::fromLatin1(name));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = this->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    setFont(font);
  }
  // Sets the tooltip to the same text, so a caller that wants another tooltip, such as the image's
  // whole path, must set it after this call.
  void SetValue(const QString& text) {
    setText(text);
    setToolTip(text);
  }
  // A layout does not shrink a widget below this size. A Short value therefore asks for its whole
  // text, while a Long one gives way down to 40 pixels and leaves the rest to the elision in
  // paintEvent.
  QSize minimumSizeHint() const override {
    return length_ == Short ? QLabel::sizeHint() : QSize(40, QLabel::minimumSizeHint().height());
  }

 protected:
  // Draws the text itself because QLabel would cut a long one off without a mark. Eliding in the
  // middle keeps both ends: the start of a path and its file name, or the first and last digits of
  // a digest.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect room = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()));
  }

 private:
  const Length length_;
};

QLabel* NameLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLabel* CountLabel(const char* name, QColor colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  QFont font = label->font();
  font.setBold(true);
  font.setPixelSize(24);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Changes the WindowText role alone. ValueLabel::paintEvent picks it up through foregroundRole(),
// so the same call works for plain labels and for header values.
void Colour(QLabel* label, QColor colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

constexpr char kProfileFolder[] = "/etc/tzv-flash";
// The latest attempts seen without scrolling.
constexpr int kLatestRows = 6;

const QColor kGreen(0x1B, 0x7A, 0x2E);
const QColor kRed(0xB3, 0x1B, 0x1B);
const QColor kAmber(0xA0, 0x60, 0x00);

// An empty list gives the word in `none`; otherwise the items "A" and "B" become "A, B".
QString Joined(const std::vector<std::string>& items, const char* none) {
  if (items.empty()) return QString::fromUtf8(none);
  QStringList list;
  for (const std::string& item : items) list << Text(item);
  return list.join(QStringLiteral(", "));
}

QString FileName(const std::string& path) {
  return QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName();
}

}  // namespace

// The controls come first: ShowSetup, ShowState and Redraw use the widget pointers, which are null
// until BuildControls has run. Starting the timer before them is harmless, as it fires only from
// the event loop.
StationWindow::StationWindow(StationPlatform platform, QWidget* parent)
    : QWidget(parent), platform_(std::move(platform)) {
  setWindowTitle(QString::fromLatin1(kStationTitle));
  setWindowIcon(AppIcon());
  BuildControls();
  timer_ = new QTimer(this);
  // Qt's default timer type may drift by some percent; the pump interval is short enough to ask
  // for millisecond accuracy.
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &StationWindow::Tick);
  timer_->start(kStationPumpInterval);
  ShowSetup();
  ShowState();
  Redraw();
}

// Members go in reverse order of declaration, so shift_ is destroyed before the view_, hooks_ and
// streams it was started with. Moving shift_ above them in the class would break that.
StationWindow::~StationWindow() = default;

// Called once, from the constructor. The widgets get this window or scan_ as parent, which deletes
// them, so the member pointers own nothing.
void StationWindow::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  auto* logo = new QLabel(this);
  logo->setPixmap(QPixmap::fromImage(LogoForDrawing()));
  logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  top->addWidget(logo, 0, Qt::AlignTop);

  auto* header = new QGridLayout;
  header->setHorizontalSpacing(6);
  header->setVerticalSpacing(2);
  kind_ = new ValueLabel("kind", ValueLabel::Short, this);
  image_ = new ValueLabel("image", ValueLabel::Long, this);
  bytes_ = new ValueLabel("bytes", ValueLabel::Short, this);
  sha256_ = new ValueLabel("sha256", ValueLabel::Long, this);
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  digits.setBold(true);
  // The fixed font takes the size ValueLabel has already enlarged: with a 10 point default, both
  // come out at 11.5.
  digits.setPointSizeF(sha256_->font().pointSizeF());
  sha256_->setFont(digits);
  check_ = new ValueLabel("check", ValueLabel::Short, this);
  ports_ = new ValueLabel("ports", ValueLabel::Long, this);
  log_ = new ValueLabel("log", ValueLabel::Long, this);
  profile_ = new ValueLabel("profile", ValueLabel::Long, this);
  header->addWidget(NameLabel("Kind", this), 0, 0);
  header->addWidget(kind_, 0, 1);
  header->addWidget(NameLabel("Image", this), 0, 2);
  header->addWidget(image_, 0, 3);
  header->addWidget(NameLabel("Size", this), 0, 4);
  header->addWidget(bytes_, 0, 5);
  header->addWidget(NameLabel("SHA-256", this), 1, 0);
  // The digest spans columns 1 to 3, because its 64 hex digits need more room than a single value
  // column gives.
  header->addWidget(sha256_, 1, 1, 1, 3);
  header->addWidget(NameLabel("Check", this), 1, 4);
  header->addWidget(check_, 1, 5);
  header->addWidget(NameLabel("Ports", this), 2, 0);
  header->addWidget(ports_, 2, 1);
  header->addWidget(NameLabel("Log", this), 2, 2);
  header->addWidget(log_, 2, 3);
  header->addWidget(NameLabel("Profile", this), 2, 4);
  header->addWidget(profile_, 2, 5);
  // Only the value columns stretch, in the proportion 2:3:2; the columns of names keep the width
  // of their texts.
  header->setColumnStretch(1, 2);
  header->setColumnStretch(3, 3);
  header->setColumnStretch(5, 2);
  top->addLayout(header, 1);

  auto* controls = new QVBoxLayout;
  controls->setSpacing(4);
  auto* buttons = new QHBoxLayout;
  open_ = new QPushButton(QStringLiteral("Open profile..."), this);
  open_->setObjectName(QStringLiteral("openProfile"));
  start_ = new QPushButton(QStringLiteral("Start"), this);
  start_->setObjectName(QStringLiteral("start"));
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("stop"));
  for (QPushButton* button : {open_, start_, stop_}) {
    QFont font = button->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    button->setFont(font);
    button->setMinimumHeight(34);
    buttons->addWidget(button);
  }
  controls->addLayout(buttons);
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("state"));
  QFont stateFont = state_->font();
  stateFont.setBold(true);
  stateFont.setPointSizeF(stateFont.pointSizeF() * 1.2);
  state_->setFont(stateFont);
  state_->setAlignment(Qt::AlignCenter);
  controls->addWidget(state_);
  top->addLayout(controls);
  outer->addLayout(top);
  connect(open_, &QPushButton::clicked, this, &StationWindow::ChooseProfile);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, &StationWindow::Stop);

  auto* counts = new QHBoxLayout;
  counts->setSpacing(28);
  passed_ = CountLabel("passed", kGreen, this);
  failed_ = CountLabel("failed", kRed, this);
  interrupted_ = CountLabel("interrupted", kAmber, this);
  yield_ = CountLabel("yield", palette().color(QPalette::WindowText), this);
  perHour_ = CountLabel("perHour", palette().color(QPalette::WindowText), this);
  for (QLabel* label : {passed_, failed_, interrupted_, yield_, perHour_}) counts->addWidget(label);
  counts->addStretch(1);
  scan_ = new QWidget(this);
  auto* scan = new QHBoxLayout(scan_);
  scan->setContentsMargins(0, 0, 0, 0);
  scan->addWidget(new QLabel(QStringLiteral("Scan label"), scan_));
  label_ = new QLineEdit(scan_);
  label_->setObjectName(QStringLiteral("label"));
  label_->setPlaceholderText(QStringLiteral("scan a board's label"));
  label_->setMinimumWidth(220);
  QFont labelFont = label_->font();
  labelFont.setPointSizeF(labelFont.pointSizeF() * 1.3);
  label_->setFont(labelFont);
  scan->addWidget(label_);
  scan->addWidget(new QLabel(QStringLiteral("for"), scan_));
  labelPort_ = new QComboBox(scan_);
  labelPort_->setObjectName(QStringLiteral("labelPort"));
  // The first entry carries an empty string as its data. ScanLabel reads that as no particular
  // port, and ShowLabelPorts relies on this entry staying at index 0.
  labelPort_->addItem(QStringLiteral("the next board"), QString());
  scan->addWidget(labelPort_);
  // Hidden until ShowSetup finds a setup that uses labels. Tick takes the keyboard focus for the
  // field only while this row is visible.
  scan_->hide();
  counts->addWidget(scan_);
  connect(label_, &QLineEdit::returnPressed, this, &StationWindow::ScanLabel);
  outer->addLayout(counts);

  grid_ = new TileGrid(this);
  grid_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  outer->addWidget(grid_, 1);

  auto* bottom = new QHBoxLayout;
  auto* latestBox = new QVBoxLayout;
  latestBox->setSpacing(1);
  latestBox->addWidget(new QLabel(QStringLiteral("Latest attempts"), this));
  latest_ = new QListWidget(this);
  latest_->setObjectName(QStringLiteral("latest"));
  QFont listFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  latest_->setFont(listFont);
  latest_->setSelectionMode(QAbstractItemView::NoSelection);
  latest_->setFocusPolicy(Qt::NoFocus);
  latestBox->addWidget(latest_);
  bottom->addLayout(latestBox, 3);
  auto* messagesBox = new QVBoxLayout;
  messagesBox->setSpacing(1);
  messagesBox->addWidget(new QLabel(QStringLiteral("Messages"), this));
  messages_ = new QPlainTextEdit(this);
  messages_->setObjectName(QStringLiteral("messages"));
  messages_->setReadOnly(true);
  // Beyond 500 lines the oldest are dropped, so a long shift does not grow the box without end.
  messages_->setMaximumBlockCount(500);
  messagesBox->addWidget(messages_);
  bottom->addLayout(messagesBox, 2);
  // Whole rows only: a row cut in half reads as another line.
  latest_->addItem(QStringLiteral("0"));
  // The placeholder item is there to be measured in the list's own font. With rows of 18 pixels
  // and a frame of 1, the height is 6 * 18 + 2 = 110.
  const int listHeight = latest_->sizeHintForRow(0) * kLatestRows + 2 * latest_->frameWidth();
  latest_->clear();
  latest_->setFixedHeight(listHeight);
  messages_->setFixedHeight(listHeight);
  outer->addLayout(bottom);
}

// A finished shift is kept until the next Start, for its exit status and start time, so a non-null
// shift_ alone does not mean that one is running.
bool StationWindow::running() const {
  return shift_ && !shift_->done();
}

// The refusal is tested first: a refused Start leaves shift_ null, which would otherwise read as
// status 0.
int StationWindow::exitStatus() const {
  if (refused_) return 2;
  return shift_ ? shift_->exitStatus() : 0;
}

// Clears an earlier refusal, which also takes exitStatus() back from 2 to 0. The tiles and counts
// of a finished shift stay on show until Start clears the view.
bool StationWindow::Open(ui::ShiftSetup setup) {
  if (running()) return false;
  setup_ = std::move(setup);
  refused_ = false;
  ShowSetup();
  ShowState();
  return true;
}

// Parses into a local setup and hands it to Open only when the parser accepts it, so a refused
// profile leaves the one opened before, and its header, in place.
bool StationWindow::OpenProfile(const QString& path) {
  ui::ShiftSetup setup;
  bool empty = false;
  std::string error;
  if (!ui::ParseStationArgs({"--profile", QFile::encodeName(path).toStdString()}, setup, empty,
                            error)) {
    Tell(QStringLiteral("Profile %1 refused: %2").arg(path, Text(error)));
    return false;
  }
  return Open(std::move(setup));
}

// Returns false without a message when nothing is opened or a shift is running. setup_ is kept, so
// the same setup can be started again after a shift ends or is refused.
bool StationWindow::Start() {
  if (!setup_ || running()) return false;
  // The shift before goes first: the view it told is cleared for the next.
  shift_.reset();
  // The old shift was started on *hooks_, so they are released only after it.
  hooks_.reset();
  view_.Clear();
  // This is an index into the view's messages and has to go back to zero with them. The message
  // box itself is not cleared and keeps the lines of earlier shifts.
  shownMessages_ = 0;
  stopping_ = false;
  hooks_ = std::make_unique<cli::PlatformHooks>(cli::PlatformHooks{
      .out = out_,
      .err = err_,
      .checkImage = platform_.checkImage,
      .openAttemptLog = platform_.openAttemptLog,
      // Virtual boards stay out of the journal, where a factory counts real ones.
      .openJournal = setup_->options.simulate ? nullptr : platform_.openJournal,
      .hostName = platform_.hostName,
  });
  // Copied into the lambda, so the factory does not depend on this call's locals. A platform
  // without one yields a null backend instead of an empty factory being called.
  const cli::BackendFactory hardware = platform_.makeHardwareBackend;
  std::vector<std::string> notes;
  std::string error;
  shift_ = ui::StationShift::Start(
      *setup_, *hooks_,
      [hardware]() -> std::unique_ptr<HidBackend> { return hardware ? hardware() : nullptr; },
      view_, notes, error);
  // Taken before the notes and the error, so that what the hooks printed during the start stands
  // above them.
  TakeOutput();
  for (const std::string& note : notes) Tell(Text(note));
  refused_ = !shift_;
  // A refused start counts as already ended, so Tick emits no shiftEnded for it; a successful one
  // clears the flag and arms that signal.
  ended_ = refused_;
  if (refused_) {
    Tell(QStringLiteral("Not started: %1").arg(Text(error)));
  } else {
    ShowHeader(shift_->header());
  }
  // Needed after a refusal too: the view was cleared, and the last shift's tiles and counts would
  // otherwise stay on screen.
  Redraw();
  ShowState();
  return !refused_;
}

// Only asks for the end. Tick goes on pumping the shift until done(), and stopping_ meanwhile
// disables the Stop button.
void StationWindow::Stop() {
  if (!running()) return;
  stopping_ = true;
  shift_->Interrupt();
  ShowState();
}

// Gives a running shift up to kStationCloseWait to finish. The direct Tick then shows the last
// output and, if the shift is done, emits shiftEnded without waiting for the timer. The close is
// accepted either way.
void StationWindow::closeEvent(QCloseEvent* event) {
  if (running()) {
    stopping_ = true;
    ShowState();
    shift_->Finish(kStationCloseWait);
  }
  Tick();
  event->accept();
}

// The pump comes first, so that a change or an end it brings about is shown in this same tick,
// with the final redraw before shiftEnded.
void StationWindow::Tick() {
  if (shift_) {
    shift_->Pump();
    TakeOutput();
  }
  // Always ready for the barcode reader, which types where the focus is: a
  // click on a button or the list takes it back to the field.
  if (scan_->isVisible() && isActiveWindow() && !QApplication::activeModalWidget() &&
      QApplication::focusWidget() != label_ && QApplication::focusWidget() != labelPort_)
    label_->setFocus();
  const auto now = std::chrono::steady_clock::now();
  // Redraw refreshes the counts as well and so restarts the one-second wait; the other branch is
  // reached only after a second without a fresh count.
  if (view_.TakeChanged()) {
    Redraw();
  } else if (running() && now - countsShown_ >= std::chrono::seconds(1)) {
    ShowCounts();  // boards an hour goes on as time passes
  }
  // ended_ lets this run once per shift; without it the signal would go out at each tick. It is
  // set before the emit, so a slot that calls Start at once has its new value, false, left alone.
  if (!ended_ && shift_ && shift_->done()) {
    ended_ = true;
    ShowCounts();
    ShowState();
    emit shiftEnded();
  }
}

void StationWindow::Redraw() {
  grid_->SetTiles(view_.tiles());
  ShowLabelPorts();
  ShowCounts();
  // Rebuilt only when the lines differ, because clearing the list would also lose the operator's
  // scroll position.
  if (view_.latest() != shownLatest_) {
    shownLatest_ = view_.latest();
    latest_->clear();
    for (const std::string& line : shownLatest_) latest_->addItem(Text(line));
  }
  const std::vector<std::string>& messages = view_.messages();
  // Messages are told once each by index: with 3 shown and 5 in the view, those at 3 and 4 are
  // added.
  for (; shownMessages_ < messages.size(); ++shownMessages_) Tell(Text(messages[shownMessages_]));
}

void StationWindow::ScanLabel() {
  const QString label = label_->text().trimmed();
  // Cleared before any check, so the reader's next scan never lands behind the old text, even when
  // this label is not taken.
  label_->clear();
  if (label.isEmpty()) return;
  if (!running()) {
    Tell(QStringLiteral("Label %1 not taken: no shift is running").arg(label));
    return;
  }
  const QString port = labelPort_->currentData().toString();
  shift_->ScanLabel(label.toStdString(), port.toStdString());
  Tell(port.isEmpty() ? QStringLiteral("Label %1: for the next board").arg(label)
                      : QStringLiteral("Label %1: for the board on %2").arg(label, port));
  // One label, one board: the next scan is for the next board again.
  labelPort_->setCurrentIndex(0);
}

// Runs on each redraw but touches the box only when the ports differ, so that a choice being made
// is not disturbed. Two tiles need three entries, tile i being entry i + 1.
void StationWindow::ShowLabelPorts() {
  // The ports the station has seen, in the tiles' order, after "the next board".
  const std::vector<ui::Tile>& tiles = view_.tiles();
  bool same = labelPort_->count() == static_cast<int>(tiles.size()) + 1;
  for (std::size_t i = 0; same && i < tiles.size(); ++i)
    same = labelPort_->itemData(static_cast<int>(i) + 1).toString() == Text(tiles[i].port);
  if (same) return;
  const QString chosen = labelPort_->currentData().toString();
  while (labelPort_->count() > 1) labelPort_->removeItem(1);
  for (const ui::Tile& tile : tiles) labelPort_->addItem(Text(tile.port), Text(tile.port));
  // findData gives -1 when the chosen port is gone; max turns that into 0, the next board.
  labelPort_->setCurrentIndex(std::max(0, labelPort_->findData(chosen)));
}

void StationWindow::ShowCounts() {
  // One reading of the clock serves twice: as the end of the elapsed time below and as the moment
  // from which Tick counts its next second. Before any shift the elapsed time is zero.
  countsShown_ = std::chrono::steady_clock::now();
  const auto elapsed =
      shift_ ? countsShown_ - shift_->started() : std::chrono::steady_clock::duration::zero();
  const ui::ShiftCounts counts = ui::CountsOf(view_.figures(), elapsed);
  passed_->setText(QStringLiteral("Passed %1").arg(counts.passed));
  failed_->setText(QStringLiteral("Failed %1").arg(counts.failed));
  interrupted_->setText(QStringLiteral("Interrupted %1").arg(counts.interrupted));
  yield_->setText(QStringLiteral("Yield %1").arg(Text(counts.yield)));
  perHour_->setText(QStringLiteral("%1 boards/h").arg(Text(counts.boardsPerHour)));
}

// Shows what the setup alone can tell. The image is not read here, so its size, and a digest that
// is not pinned, wait for ShowHeader once the shift has started.
void StationWindow::ShowSetup() {
  auto value = [](QLabel* label, const QString& text) {
    // The members are declared as QLabel because ValueLabel is local to this file. The cast holds
    // only for the eight header labels that BuildControls creates as ValueLabel, not for state_ or
    // the counts.
    static_cast<ValueLabel*>(label)->SetValue(text);
  };
  if (!setup_) {
    scan_->hide();
    for (QLabel* label : {kind_, image_, bytes_, sha256_, check_, ports_, log_, profile_})
      value(label, QStringLiteral("-"));
    setWindowTitle(QString::fromLatin1(kStationTitle));
    return;
  }
  const cli::CliOptions& options = setup_->options;
  scan_->setVisible(options.labels != cli::CliOptions::Labels::None);
  value(kind_, options.target == TargetLoader ? QStringLiteral("boot loader")
                                              : QStringLiteral("application"));
  value(image_, FileName(options.image));
  image_->setToolTip(QString::fromLocal8Bit(options.image.c_str()));
  value(bytes_, QStringLiteral("read at start"));
  value(sha256_, options.expectSha256.empty() ? QStringLiteral("read at start")
                                              : Text(options.expectSha256));
  value(check_,
        options.expectSha256.empty() ? QStringLiteral("not pinned") : QStringLiteral("pinned"));
  // Set in both cases, since a green or red left by the last shift's header would otherwise
  // remain.
  Colour(check_, options.expectSha256.empty() ? kAmber : palette().color(QPalette::WindowText));
  value(ports_, Joined(options.ports, options.simulate ? "virtual" : "any"));
  value(log_, options.log.empty() ? QStringLiteral("none") : Text(options.log));
  value(profile_,
        setup_->profile.empty() ? QStringLiteral("none (command line)") : Text(setup_->profile));
  setWindowTitle(setup_->profile.empty()
                     ? QString::fromLatin1(kStationTitle)
                     : QStringLiteral("%1 - %2").arg(QString::fromLatin1(kStationTitle),
                                                     FileName(setup_->profile)));
}

// Replaces the values from ShowSetup with those the started shift reports.
void StationWindow::ShowHeader(const ui::ShiftHeader& header) {
  auto value = [](QLabel* label, const QString& text) {
    static_cast<ValueLabel*>(label)->SetValue(text);
  };
  value(kind_, Text(header.kindWords));
  value(image_, Text(header.imageName));
  image_->setToolTip(Text(header.imagePath));
  value(bytes_, QStringLiteral("%1 bytes").arg(header.imageBytes));
  value(sha256_, Text(header.sha256));
  // Three outcomes: the expected image is green; with no digest to compare, amber; with a digest
  // given but not matched, red.
  if (header.expected) {
    value(check_, QStringLiteral("expected"));
    Colour(check_, kGreen);
  } else if (header.expectedSha256.empty()) {
    value(check_, QStringLiteral("not pinned"));
    Colour(check_, kAmber);
  } else {
    value(check_, QStringLiteral("NOT the expected one"));
    Colour(check_, kRed);
  }
  value(ports_, Joined(header.ports, header.simulated ? "virtual" : "any"));
  value(log_, header.logPath.empty() ? QStringLiteral("none") : Text(header.logPath));
  // A second Start of the same setup does not pass through ShowSetup, which resets the title, so
  // the suffix is removed before it is added and appears once.
  if (header.simulated)
    setWindowTitle(windowTitle().remove(QStringLiteral(" (virtual boards)")) +
                   QStringLiteral(" (virtual boards)"));
}

// The order of the tests matters. A refusal is looked at before the shift, lost records before an
// ordinary end, and the opened setup last, so "Ready" appears only while no shift is held.
void StationWindow::ShowState() {
  QString text;
  QColor colour = palette().color(QPalette::WindowText);
  if (running()) {
    text = stopping_ ? QStringLiteral("Stopping: ending the boards being written")
                     : QStringLiteral("Running");
    colour = stopping_ ? kAmber : kGreen;
  } else if (refused_) {
    text = QStringLiteral("Not started: see the messages");
    colour = kRed;
  } else if (shift_ && view_.recordLost()) {
    // The station stopped itself: no board may be written without its record.
    text = QStringLiteral("Stopped: records cannot be kept (see the messages)");
    colour = kRed;
  } else if (shift_) {
    // stopping_ stays set after the end: a shift the operator stopped reads "Stopped", one that
    // reached its own end "Shift over".
    text = stopping_ ? QStringLiteral("Stopped") : QStringLiteral("Shift over");
  } else if (setup_) {
    text = QStringLiteral("Ready: press Start");
  } else {
    text = QStringLiteral("No profile: open one to start");
  }
  state_->setText(text);
  Colour(state_, colour);
  if (running())
    grid_->SetHint(QStringLiteral("Waiting for the ports' boards: plug one in"));
  else if (refused_)
    grid_->SetHint(QStringLiteral("The shift did not start: see the messages below"));
  else if (setup_)
    grid_->SetHint(QStringLiteral("Press Start to begin the shift"));
  else
    grid_->SetHint(QStringLiteral("Open a station profile (Open profile...) to begin"));
  open_->setEnabled(!running());
  // Stays enabled after a refusal, so the operator can put the cause right and try again.
  start_->setEnabled(setup_.has_value() && !running());
  stop_->setEnabled(running() && !stopping_);
}

void StationWindow::ChooseProfile() {
  if (running()) return;
  // Where the service's profiles are kept, when this machine has them.
  const QString folder = QFileInfo(QString::fromLatin1(kProfileFolder)).isDir()
                             ? QString::fromLatin1(kProfileFolder)
                             : QString();
  // A chooser that was set replaces the file dialog. With an empty folder the dialog opens in the
  // current directory; an empty path back means cancelled and changes nothing.
  const QString path = chooser_ ? chooser_(this)
                                : QFileDialog::getOpenFileName(
                                      this, QStringLiteral("Open profile"), folder,
                                      QStringLiteral("Station profiles (*.conf);;All files (*)"));
  if (!path.isEmpty()) OpenProfile(path);
}

void StationWindow::Tell(const QString& text) {
  messages_->appendPlainText(text);
}

// out_ is emptied before err_, so the order between the two streams is not kept, only the order
// within each.
void StationWindow::TakeOutput() {
  for (std::ostringstream* stream : {&out_, &err_}) {
    const std::string text = stream->str();
    if (text.empty()) continue;
    // Emptied once read, or the next tick would show the same text again.
    stream->str({});
    // appendPlainText starts a new line by itself, so trailing newlines are cut: "a\nb\n" shows as
    // two lines, and a lone "\n" as nothing.
    QString shown = Text(text);
    while (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
    if (!shown.isEmpty()) Tell(shown);
  }
}

}  // namespace tzv
