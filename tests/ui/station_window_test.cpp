// The station window on virtual shifts: a shift run to its end, one stopped
// or closed while boards are written, a profile and what it fixes, and the
// tiles of up to 32 ports on a 1366 x 768 screen.
#include "ui/qt/station_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "station/attempt_record.h"
#include "ui/qt/station_grid.h"
#include "ui/qt/station_tile.h"
#include "update/sha256.h"
#include "window_test_support.h"

using namespace tzv;

namespace {

// Generous: a virtual shift of this file's size takes a second or two.
constexpr int kPatience = 60'000;

StationPlatform TestPlatform() {
  StationPlatform platform = LinuxStationPlatform();
  platform.makeHardwareBackend = nullptr;  // virtual boards only
  platform.openJournal = nullptr;
  return platform;
}

std::string PathIn(const QTemporaryDir& dir, const char* name) {
  return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
}

// The log's lines, each read as JSON; a line that is no JSON object is left out.
std::vector<nlohmann::json> LogRecords(const std::string& log) {
  std::vector<nlohmann::json> records;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.is_object()) records.push_back(std::move(record));
  }
  return records;
}

// The log's attempts with `status`.
int Attempts(const std::string& log, const char* status) {
  const std::vector<nlohmann::json> records = LogRecords(log);
  return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const auto& record) {
    return record.value("status", "") == status;
  }));
}

ui::ShiftSetup SetupOf(const std::vector<std::string>& args) {
  ui::ShiftSetup setup;
  bool empty = true;
  std::string error;
  if (!ui::ParseStationArgs(args, setup, empty, error) || empty)
    qFatal("refused: %s", error.c_str());
  return setup;
}

ui::ShiftSetup VirtualShift(int boards, int ports, const std::string& log, int delay = 0) {
  std::vector<std::string> args{"--simulate",
                                "--sim-shift",
                                std::to_string(boards),
                                "--sim-ports",
                                std::to_string(ports),
                                "--app",
                                TZV_SAMPLE,
                                "--log",
                                log};
  if (delay > 0) args.insert(args.end(), {"--sim-delay", std::to_string(delay)});
  return SetupOf(args);
}

template <typename Control>
Control* Child(const QWidget& window, const char* name) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  if (!control) qFatal("no %s", name);
  return control;
}

QString TextOf(const QWidget& window, const char* name) {
  return Child<QLabel>(window, name)->text();
}

std::vector<ui::Tile> TilesShown(const StationWindow& window) {
  std::vector<ui::Tile> tiles;
  for (const StationTile* tile : window.grid()->tiles()) tiles.push_back(tile->tile());
  return tiles;
}

int TilesWithWord(const StationWindow& window, const char* word) {
  const std::vector<ui::Tile> tiles = TilesShown(window);
  return static_cast<int>(
      std::count_if(tiles.begin(), tiles.end(), [&](const ui::Tile& t) { return t.word == word; }));
}

std::string Sha256Of(const std::vector<std::uint8_t>& bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

}  // namespace

class StationWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A log that stops keeping records (a full disk): the station stops itself,
  // the board written last is not shown as passed, and the window says why
  // in red; its exit status is tzv-flash --station's 5.
  void aRecordThatCannotBeKeptStopsTheShift() {
    class FillingLog : public station::AttemptSink {
     public:
      bool Record(const station::AttemptRecord&, std::string& error) override {
        if (++records_ <= 2) return true;
        error = "No space left on device";
        return false;
      }

     private:
      int records_ = 0;
    };
    StationPlatform platform = TestPlatform();
    platform.openAttemptLog = [](const std::string&, std::string&) {
      return std::unique_ptr<station::AttemptSink>(std::make_unique<FillingLog>());
    };
    QTemporaryDir dir;
    StationWindow window(platform);
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(window.Open(VirtualShift(6, 1, PathIn(dir, "full.jsonl"))));
    test::ShowAndActivate(window);
    QVERIFY(window.Start());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kPatience);
    QCOMPARE(window.exitStatus(), 5);
    QCOMPARE(window.view().figures().passed, 2u);
    QCOMPARE(TilesWithWord(window, "PASSED"), 0);
    QVERIFY(TextOf(window, "state").startsWith(QStringLiteral("Stopped: records cannot be kept")));
    QVERIFY(Child<QPlainTextEdit>(window, "messages")
                ->toPlainText()
                .contains(QStringLiteral("No space left on device")));
  }

  // With required labels each board waits for its own: the field is ready
  // without a click, a label scanned for a chosen port goes to that port's
  // board, the next one to the board waiting longest, each in its record.
  void scannedLabelsGoToTheirBoards() {
    QTemporaryDir dir;
    const std::string log = PathIn(dir, "shift.jsonl");
    StationWindow window(TestPlatform());
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(window.Open(SetupOf({"--simulate", "--sim-shift", "2", "--sim-ports", "2", "--labels",
                                 "required", "--app", TZV_SAMPLE, "--log", log})));
    test::ShowAndActivate(window);
    QVERIFY(window.Start());
    QTRY_COMPARE_WITH_TIMEOUT(TilesWithWord(window, "SCAN LABEL"), 2, kPatience);
    auto* label = Child<QLineEdit>(window, "label");
    auto* port = Child<QComboBox>(window, "labelPort");
    QTRY_VERIFY(label->hasFocus());
    QCOMPARE(port->count(), 3);  // the next board, sim-1, sim-2
    port->setCurrentIndex(port->findData(QStringLiteral("sim-2")));
    QTest::keyClicks(label, QStringLiteral("LBL-B"));
    QTest::keyClick(label, Qt::Key_Return);
    QCOMPARE(label->text(), QString());
    QCOMPARE(port->currentIndex(), 0);  // back to the next board
    QTest::keyClicks(label, QStringLiteral("LBL-A"));
    QTest::keyClick(label, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kPatience);
    QCOMPARE(Attempts(log, "success"), 2);
    std::map<std::string, std::string> labelOf;
    for (const nlohmann::json& record : LogRecords(log)) {
      for (const char* p : {"sim-1", "sim-2"}) {
        if (record.value("port", nlohmann::json()) != p) continue;
        const nlohmann::json recorded = record.value("label", nlohmann::json());
        labelOf[p] = recorded.is_string() ? recorded.get<std::string>() : "";
      }
    }
    QCOMPARE(labelOf["sim-2"], std::string("LBL-B"));
    QCOMPARE(labelOf["sim-1"], std::string("LBL-A"));
  }

  // The virtual shift's boards each written once and recorded as passed, the
  // window saying so; Start again runs a new shift of the same setup on an
  // empty view.
  void virtualShiftRunsToItsEndAndStartsAgain() {
    QTemporaryDir dir;
    const std::string log = PathIn(dir, "shift.jsonl");
    StationWindow window(TestPlatform());
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    QVERIFY(window.Open(VirtualShift(8, 4, log)));
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());
    test::ShowAndActivate(window);
    QVERIFY(window.Start());
    QVERIFY(!Child<QPushButton>(window, "start")->isEnabled());
    QVERIFY(!Child<QPushButton>(window, "openProfile")->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kPatience);
    QVERIFY(window.shift()->done());
    QCOMPARE(Attempts(log, "success"), 8);
    QCOMPARE(window.view().figures().passed, 8u);
    QCOMPARE(window.exitStatus(), 0);
    QCOMPARE(TextOf(window, "passed"), QStringLiteral("Passed 8"));
    QCOMPARE(TextOf(window, "failed"), QStringLiteral("Failed 0"));
    QCOMPARE(TextOf(window, "interrupted"), QStringLiteral("Interrupted 0"));
    QCOMPARE(TextOf(window, "yield"), QStringLiteral("Yield 100.0%"));
    QCOMPARE(TextOf(window, "state"), QStringLiteral("Shift over"));
    QCOMPARE(TextOf(window, "sha256"), QString::fromStdString(window.shift()->header().sha256));
    const std::vector<ui::Tile> tiles = TilesShown(window);
    QCOMPARE(tiles.size(), 4u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      QCOMPARE(tiles[i].port, "sim-" + std::to_string(i + 1));
      QVERIFY2(tiles[i].words.find("passed") != std::string::npos, tiles[i].words.c_str());
      QVERIFY(tiles[i].tone == ui::TileTone::Idle || tiles[i].tone == ui::TileTone::Good);
    }
    QCOMPARE(Child<QListWidget>(window, "latest")->count(), 8);
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());
    QVERIFY(!Child<QPushButton>(window, "stop")->isEnabled());

    QTest::mouseClick(Child<QPushButton>(window, "start"), Qt::LeftButton);
    QVERIFY(window.running() || ended.count() == 2);
    QVERIFY(window.view().figures().passed < 8u);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, kPatience);
    QCOMPARE(Attempts(log, "success"), 16);
    QCOMPARE(window.view().figures().passed, 8u);
    QCOMPARE(TextOf(window, "passed"), QStringLiteral("Passed 8"));
  }

  // Stop, or a close, while boards are written: each is recorded as
  // interrupted and shown so; a close returns only once they are recorded.
  void endingWhileWritingRecordsInterruptedBoards_data() {
    QTest::addColumn<bool>("byClose");
    QTest::newRow("Stop") << false;
    QTest::newRow("close") << true;
  }
  void endingWhileWritingRecordsInterruptedBoards() {
    QFETCH(bool, byClose);
    QTemporaryDir dir;
    const std::string log = PathIn(dir, "stopped.jsonl");
    StationWindow window(TestPlatform());
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    window.Open(VirtualShift(40, 4, log, 25));
    test::ShowAndActivate(window);
    QVERIFY(window.Start());
    QTRY_COMPARE_WITH_TIMEOUT(TilesWithWord(window, "WRITING"), 4, kPatience);
    QVERIFY(Child<QPushButton>(window, "stop")->isEnabled());
    if (byClose) {
      QVERIFY(window.close());
      // No event handled since: the close itself waited for the records.
      QVERIFY(window.shift()->done());
      QCOMPARE(ended.count(), 1);
    } else {
      QTest::mouseClick(Child<QPushButton>(window, "stop"), Qt::LeftButton);
      QVERIFY(!Child<QPushButton>(window, "stop")->isEnabled());
      QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kPatience);
      QCOMPARE(TextOf(window, "state"), QStringLiteral("Stopped"));
    }
    const std::uint64_t interrupted = window.view().figures().interrupted;
    QVERIFY(interrupted >= 1);
    QCOMPARE(static_cast<std::uint64_t>(Attempts(log, "interrupted")), interrupted);
    QCOMPARE(TextOf(window, "interrupted"), QStringLiteral("Interrupted %1").arg(interrupted));
    QCOMPARE(static_cast<std::uint64_t>(TilesWithWord(window, "INTERRUPTED")), interrupted);
    QCOMPARE(window.exitStatus(), 1);
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());
  }

  // A profile's image, digest, ports and log are shown and nothing in the
  // window changes them; a digest that is not the image's is refused at Start.
  void profileOpensReadOnly_data() {
    QTest::addColumn<bool>("pinnedRight");
    QTest::newRow("the image's digest") << true;
    QTest::newRow("another digest") << false;
  }
  void profileOpensReadOnly() {
    QFETCH(bool, pinnedRight);
    QTemporaryDir dir;
    const std::vector<std::uint8_t> bytes = test::ImageBytes(2048);
    const std::string image = test::WriteImage(dir, "line-app.bin", bytes);
    const std::string log = PathIn(dir, "line.jsonl");
    const std::string sha256 = pinnedRight ? Sha256Of(bytes) : std::string(64, 'a');
    const std::string profile = PathIn(dir, "station-line1.conf");
    std::ofstream(profile) << "KIND=app\nIMAGE=" << image << "\nSHA256=" << sha256
                           << "\nPORTS=sim-1,sim-2\nLOG=" << log << "\n";

    StationWindow window(TestPlatform());
    int asked = 0;
    window.SetProfileChooser([&](QWidget*) {
      ++asked;
      return QString::fromStdString(profile);
    });
    test::ShowAndActivate(window);
    QCOMPARE(TextOf(window, "state"), QStringLiteral("No profile: open one to start"));
    QVERIFY(!Child<QPushButton>(window, "start")->isEnabled());
    QTest::mouseClick(Child<QPushButton>(window, "openProfile"), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QVERIFY(window.opened());
    QCOMPARE(TextOf(window, "image"), QStringLiteral("line-app.bin"));
    QCOMPARE(TextOf(window, "sha256"), QString::fromStdString(sha256));
    QCOMPARE(TextOf(window, "check"), QStringLiteral("pinned"));
    QCOMPARE(TextOf(window, "ports"), QStringLiteral("sim-1, sim-2"));
    QCOMPARE(TextOf(window, "log"), QString::fromStdString(log));
    QCOMPARE(TextOf(window, "profile"), QString::fromStdString(profile));
    QVERIFY(window.windowTitle().contains(QStringLiteral("station-line1.conf")));
    // Nothing to type into, nothing to choose but another profile.
    // (The scan field of --labels sets nothing, and a profile without labels hides it.)
    for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
      if (edit->objectName() == QStringLiteral("label"))
        QVERIFY(!edit->isVisibleTo(&window));
      else
        QVERIFY(edit->isReadOnly());
    }
    for (const QPlainTextEdit* edit : window.findChildren<QPlainTextEdit*>())
      QVERIFY(edit->isReadOnly());
    QStringList buttons;
    for (const QPushButton* button : window.findChildren<QPushButton*>()) buttons << button->text();
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("Open profile..."), QStringLiteral("Start"),
                                   QStringLiteral("Stop")}));

    // The same profile as the command line gives it, on virtual boards.
    QVERIFY(window.Open(
        SetupOf({"--profile", profile, "--simulate", "--sim-shift", "2", "--sim-ports", "2"})));
    QSignalSpy ended(&window, &StationWindow::shiftEnded);
    if (!pinnedRight) {
      QVERIFY(!window.Start());
      QCOMPARE(window.exitStatus(), 2);
      QCOMPARE(TextOf(window, "state"), QStringLiteral("Not started: see the messages"));
      QVERIFY(Child<QPlainTextEdit>(window, "messages")
                  ->toPlainText()
                  .contains(QStringLiteral("Not started")));
      QCOMPARE(Attempts(log, "success"), 0);
      return;
    }
    QVERIFY(window.Start());
    QCOMPARE(TextOf(window, "check"), QStringLiteral("expected"));
    QCOMPARE(TextOf(window, "bytes"), QStringLiteral("2048 bytes"));
    // A shift running keeps its profile.
    QVERIFY(!Child<QPushButton>(window, "openProfile")->isEnabled());
    QVERIFY(!window.OpenProfile(QString::fromStdString(profile)));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kPatience);
    QCOMPARE(Attempts(log, "success"), 2);
  }

  // A refused profile leaves the window as it was, saying why.
  void refusedProfileIsTold() {
    QTemporaryDir dir;
    const std::string profile = PathIn(dir, "broken.conf");
    std::ofstream(profile) << "KIND=firmware\n";
    StationWindow window(TestPlatform());
    QVERIFY(!window.OpenProfile(QString::fromStdString(profile)));
    QVERIFY(!window.opened());
    QVERIFY(!Child<QPushButton>(window, "start")->isEnabled());
    QVERIFY(Child<QPlainTextEdit>(window, "messages")
                ->toPlainText()
                .contains(QStringLiteral("refused")));
  }

  // Every port's tile inside the window, apart from the others, its word in
  // a font that fits and can be read: no scrolling on a 1366 x 768 screen.
  void portsFitWithoutScrolling_data() {
    QTest::addColumn<int>("ports");
    QTest::newRow("1") << 1;
    QTest::newRow("9") << 9;
    QTest::newRow("32") << 32;
  }
  void portsFitWithoutScrolling() {
    QFETCH(int, ports);
    QTemporaryDir dir;
    StationWindow window(TestPlatform());
    window.Open(VirtualShift(ports * 2, ports, PathIn(dir, "fit.jsonl"), 10));
    const QSize screen(1366, 768);
    QVERIFY(window.minimumSizeHint().width() <= screen.width());
    QVERIFY(window.minimumSizeHint().height() <= screen.height());
    window.resize(screen);
    test::ShowAndActivate(window);
    QVERIFY(window.Start());
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(window.grid()->tiles().size()), ports, kPatience);
    QTRY_VERIFY_WITH_TIMEOUT(TilesWithWord(window, "WRITING") >= 1, kPatience);
    QCOMPARE(window.size(), screen);
    for (const QWidget* up = window.grid(); up; up = up->parentWidget())
      QVERIFY(!qobject_cast<const QScrollArea*>(up));

    const std::vector<StationTile*> tiles = window.grid()->tiles();
    std::vector<QRect> placed;
    for (const StationTile* tile : tiles) {
      QVERIFY(tile->isVisible());
      const QRect at(tile->mapTo(&window, QPoint(0, 0)), tile->size());
      QVERIFY2(window.rect().contains(at), qPrintable(QString::fromStdString(tile->tile().port)));
      for (const QRect& other : placed) QVERIFY(!other.intersects(at));
      placed.push_back(at);
      QVERIFY(at.height() >= 80);
      // Every state's word, as the tile would draw it.
      for (const char* word : {"WAITING", "WRITING", "PASSED", "FAILED", "INTERRUPTED"}) {
        StationTile probe;
        ui::Tile shown = tile->tile();
        shown.word = word;
        shown.words = "failed SIM-S00031: the device rejected the image, attempt 2";
        probe.SetTile(shown);
        const TileFaces faces = probe.FacesFor(tile->size());
        QVERIFY2(faces.wordFont.pixelSize() >= 16, word);
        QVERIFY(QFontMetrics(faces.wordFont).horizontalAdvance(QString::fromLatin1(word)) <=
                faces.wordRect.width());
        QVERIFY(QRect(QPoint(0, 0), tile->size()).contains(faces.wordsRect));
        QVERIFY(faces.wordsFont.pixelSize() >= 10);
        const QFontMetrics metrics(faces.wordsFont);
        QVERIFY(faces.wordsLines.size() * metrics.lineSpacing() <= faces.wordsRect.height());
        for (const QString& line : faces.wordsLines)
          QVERIFY(metrics.horizontalAdvance(line) <= faces.wordsRect.width());
        // The serial on one line, whole.
        QVERIFY(std::any_of(faces.wordsLines.begin(), faces.wordsLines.end(), [](const QString& l) {
          return l.contains(QStringLiteral("SIM-S00031:"));
        }));
      }
    }
  }
};

QTEST_MAIN(StationWindowTest)
#include "station_window_test.moc"
