// The window and the About box on a system without Arial and Liberation
// Sans: the statics still show their whole text, version included, on one
// line. The font configuration is written here, before Qt reads any font.
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/virtual_device.h"
#include "ui/qt/about_dlg.h"
#include "ui/qt/pellmar_dlg.h"
#include "ui/resource_ids.h"
#include "window_test_support.h"

using namespace tzv;
using namespace tzv::test;

namespace {

// The system's configuration with every Liberation family left out, as on a
// system that has only DejaVu.
constexpr const char* kFontsWithoutLiberation = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="family"><string>Liberation Sans</string></patelt></pattern>
      <pattern><patelt name="family"><string>Liberation Sans Narrow</string></patelt></pattern>
      <pattern><patelt name="family"><string>Liberation Serif</string></patelt></pattern>
      <pattern><patelt name="family"><string>Liberation Mono</string></patelt></pattern>
      <pattern><patelt name="family"><string>Arial</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)";

bool IsLiberationOrArial(const QString& family) {
  return family.startsWith(QStringLiteral("Liberation")) || family == QStringLiteral("Arial");
}

// The title's font is as large as its rectangle lets it be, up to the cell
// height of 44 pixels that the window asks for.
void VerifyTitleFontIsAsLargeAsFits(QLabel* title) {
  QFont larger = title->font();
  const int pixels = QFontInfo(larger).pixelSize();
  if (QFontMetrics(larger).height() >= 42) return;
  larger.setPixelSize(pixels + 1);
  const QFontMetrics metrics(larger);
  QVERIFY2(metrics.horizontalAdvance(title->text()) > title->width() ||
               metrics.height() > title->height(),
           qPrintable(QString::number(pixels)));
}

}  // namespace

class FontFallbackTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { sandbox_ = std::make_unique<SettingsSandbox>(); }
  void cleanup() { sandbox_.reset(); }

  void liberationIsHidden() {
    for (const QString& family : QFontDatabase::families()) {
      QVERIFY2(!IsLiberationOrArial(family), qPrintable(family));
    }
  }

  void mainWindowShowsTheWholeTitle() {
    VirtualDevice device;
    CPellmarDlg dialog(device);
    ShowAndActivate(dialog);
    auto* title = Item<QLabel>(dialog, IDC_TITLE);
    QVERIFY(!IsLiberationOrArial(QFontInfo(title->font()).family()));
    QCOMPARE(title->text(), QStringLiteral("Tarvik Zoriv Voredir V2.0.1"));
    VerifyLabelsShowTheirWholeText(dialog);
    VerifyTitleFontIsAsLargeAsFits(title);
  }

  void aboutBoxShowsTheVersion() {
    AboutDlg about;
    bool checked = false;
    QTimer::singleShot(0, &about, [&] {
      [&] {
        QVERIFY(QTest::qWaitForWindowActive(&about));
        bool versionShown = false;
        for (QLabel* label : about.findChildren<QLabel*>()) {
          if (label->text() == QStringLiteral("Tarvik Zoriv Voredir V2.0.1")) versionShown = true;
        }
        QVERIFY(versionShown);
        VerifyLabelsShowTheirWholeText(about);
        checked = true;
      }();
      about.reject();
    });
    about.DoModal();
    QVERIFY(checked);
  }

 private:
  std::unique_ptr<SettingsSandbox> sandbox_;
};

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tzv-fonts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path config = folder / "fonts.conf";
  std::ofstream(config) << kFontsWithoutLiberation;
  ::setenv("FONTCONFIG_FILE", config.c_str(), 1);

  int status = 0;
  {
    QApplication app(argc, argv);
    FontFallbackTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  std::filesystem::remove_all(folder);
  return status;
}

#include "font_fallback_test.moc"
