// The operator's window: start, restore, layout, "Browse", kind clicks, the
// data exchange, keys, the About box and the log box.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sim/virtual_device.h"
#include "ui/qt/about_dlg.h"
#include "ui/qt/art.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/log_text.h"
#include "ui/qt/pellmar_dlg.h"
#include "ui/resource_ids.h"
#include "window_test_support.h"

using namespace tzv;
using namespace tzv::test;

// QVariant can carry these types only after this declaration, which must stand at global scope and
// before the first use. The data tables need it: addColumn, newRow and QFETCH look up a column's
// type by its metatype.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)
Q_DECLARE_METATYPE(std::string)

namespace {

// The two stored kinds as raw bytes, lowest byte first: 1032 is 0x0408, so 08 comes before 04, and
// 1033 is 0x0409.
const std::vector<std::uint8_t> kDword1032{0x08, 0x04, 0x00, 0x00};
const std::vector<std::uint8_t> kDword1033{0x09, 0x04, 0x00, 0x00};

// Splits the number into bytes from low to high, where each cast keeps just the lowest eight bits
// of what the shift leaves. 1034 is 0x040A and gives 0A 04 00 00, the same order as the constants
// above.
std::vector<std::uint8_t> Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

// Qt Test runs init before and cleanup after each test function, and again for each row of a data
// table, so no stored setting or device state passes from one row to the next. A slot ending in
// _data fills the table for the slot of the same name, which reads its row with QFETCH. Tests make
// their dialog as a local variable, so it is gone before cleanup takes the device it refers to.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The sandbox comes first, so that it is in place before a device, a dialog or a test's own
  // SettingsStore exists.
  void init() {
    sandbox_ = std::make_unique<SettingsSandbox>();
    device_ = std::make_unique<VirtualDevice>();
  }
  // The reverse of init: the device goes while the sandbox still stands.
  void cleanup() {
    device_.reset();
    sandbox_.reset();
  }

  // The window must be active before the focus is checked, because QApplication::focusWidget() is
  // null while no window of the program has the focus.
  void firstStartWithoutSettings() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);

    QVERIFY(Item<QRadioButton>(dialog, IDC_APP)->isChecked());
    QVERIFY(!Item<QRadioButton>(dialog, IDC_LOADER)->isChecked());
    QVERIFY(Item<QRadioButton>(dialog, IDC_USB)->isChecked());
    QCOMPARE(Item<QLineEdit>(dialog, IDC_IMAGE_PATH)->text(), QString());
    QCOMPARE(dialog.LogText(), std::string());
    QCOMPARE(QApplication::focusWidget(), dialog.GetDlgItem(IDC_UPGRADE));
    // The bar starts at the control's defaults.
    QCOMPARE(dialog.m_progress->minimum(), 0);
    QCOMPARE(dialog.m_progress->maximum(), 100);
    QCOMPARE(dialog.m_progress->value(), 0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tarvik Zoriv Voredir"));
    // QIcon has no comparison operator, so the cache keys are compared; equal keys mean the same
    // icon data. Two null icons would have equal keys as well, which is why the member must also
    // be non-null.
    QCOMPARE(dialog.windowIcon().cacheKey(), dialog.m_hIcon.cacheKey());
    QVERIFY(!dialog.m_hIcon.isNull());
    // Nothing is stored until the operator clicks a kind or chooses a file.
    SettingsStore settings(kSettingsKeyPath);
    QCOMPARE(settings.ReadDword(kFirmwareValue), kDwordDefault);
    QCOMPARE(settings.ReadString(kLoaderPathValue), std::string());
    QCOMPARE(settings.ReadString(kAppPathValue), std::string());
  }

  // "stored" false means that the firmware value is not written at all; type and bytes are then
  // ignored. Both paths are stored in each row, so an empty "shown" means that a path was there
  // and was not loaded.
  void restoresKindAndPath_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<std::vector<std::uint8_t>>("firmware");
    QTest::addColumn<int>("checked");
    QTest::addColumn<QString>("shown");

    // The application button is checked by default, yet its stored path stays out of the box: the
    // path comes with a recognised value, not with the default.
    QTest::newRow("missing") << false << quint32{TypeDword} << std::vector<std::uint8_t>{}
                             << IDC_APP << QString();
    QTest::newRow("1032") << true << quint32{TypeDword} << kDword1032 << IDC_LOADER
                          << QStringLiteral("/img/loader.dat");
    QTest::newRow("1033") << true << quint32{TypeDword} << kDword1033 << IDC_APP
                          << QStringLiteral("/img/app.bin");
    // Neighbours of the two valid numbers, and small ones. They fall back to the application
    // button with an empty box, just as a missing value does. The row's name is the number itself.
    for (const std::uint32_t other : {1011u, 1031u, 1034u, 0u, 7u}) {
      QTest::addRow("%u", other) << true << quint32{TypeDword} << Dword(other) << IDC_APP
                                 << QString();
    }
    // The registry type does not matter when the bytes are four and spell 1032; the value is taken
    // as the number.
    QTest::newRow("binary 08 04 00 00") << true << quint32{TypeBinary} << kDword1032 << IDC_LOADER
                                        << QStringLiteral("/img/loader.dat");
    // Two bytes are too few for a number. Were they read as 1033, the box would show /img/app.bin;
    // the empty box shows that the fallback was taken.
    QTest::newRow("binary 09 04") << true << quint32{TypeBinary}
                                  << std::vector<std::uint8_t>{0x09, 0x04} << IDC_APP << QString();
  }

  // The dialog is never shown here, so what is checked must already be done by its constructor.
  // That is why the settings are written first.
  void restoresKindAndPath() {
    QFETCH(bool, stored);
    QFETCH(quint32, type);
    QFETCH(std::vector<std::uint8_t>, firmware);
    QFETCH(int, checked);
    QFETCH(QString, shown);
    {
      SettingsStore settings(kSettingsKeyPath);
      settings.WriteString(kLoaderPathValue, "/img/loader.dat");
      settings.WriteString(kAppPathValue, "/img/app.bin");
    }
    // Written raw so that a row can choose the type and the length of the value, which WriteDword
    // does not offer.
    if (stored) StoreRaw(kFirmwareValue, type, firmware);

    CPellmarDlg dialog(*device_);
    QVERIFY(Item<QRadioButton>(dialog, checked)->isChecked());
    const int other = checked == IDC_APP ? IDC_LOADER : IDC_APP;
    QVERIFY(!Item<QRadioButton>(dialog, other)->isChecked());
    QVERIFY(Item<QRadioButton>(dialog, IDC_USB)->isChecked());
    QCOMPARE(Item<QLineEdit>(dialog, IDC_IMAGE_PATH)->text(), shown);
    // Restoring fills the box only. The member stays empty until the boxes are exchanged into it,
    // as the focus tests further down show.
    QCOMPARE(dialog.m_strImagePath, std::string());
  }

  // Works out each control's rectangle again from the template and compares it with the built
  // widget, so a change to the template needs no change here. The tab order and the texts are
  // fixed expectations.
  void layoutFollowsTemplate() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    const DialogTemplate& dialogTemplate = MainWindowTemplate();
    const DialogBaseUnits units = BaseUnitsOf(DialogFont(dialogTemplate));
    // The units scale all positions and sizes; with a zero in them the expected rectangles would
    // collapse and the comparisons below would say little.
    QVERIFY(units.x > 0 && units.y > 0);

    for (const DialogControl& control : dialogTemplate.controls) {
      QWidget* widget = nullptr;
      for (QWidget* candidate : dialog.findChildren<QWidget*>(control.idName)) {
        // An object name need not be unique among the children, so the numeric id kept as a
        // property has to match too. If nothing matches, widget stays null and the next check
        // names the control.
        if (candidate->property(kControlIdProperty).toInt() == control.id) widget = candidate;
      }
      QVERIFY2(widget, control.idName);
      const qreal ratio = widget->devicePixelRatioF();
      // The same two steps in the same order as for the built window: dialog units to pixels, then
      // edges to the device grid. The ratio is the widget's own, since it depends on the screen.
      const PixelRect rect = SnapToDevicePixels(ToPixels(units, control), ratio);
      QCOMPARE(widget->geometry(), QRect(rect.x, rect.y, rect.width, rect.height));
      // Every edge on a whole device pixel, so that no border is lost at a
      // scale such as 1.5.
      const QPoint inWindow = widget->mapTo(&dialog, QPoint(0, 0));
      // Edges are measured from the window's corner, because geometry() is relative to the parent
      // and the client area starts below the menu. At 1.5, an edge at 72 falls on device pixel 108
      // and passes, while 73 would fall on 109.5 and fail.
      for (const int edge :
           {inWindow.x(), inWindow.y(), inWindow.x() + rect.width, inWindow.y() + rect.height}) {
        QVERIFY2(std::fmod(edge * ratio, 1.0) == 0.0, control.idName);
      }
      if (*control.text) {
        // Labels and buttons have a "text" property, but a group box keeps its caption in "title".
        // Asking for a property that a widget lacks gives an empty string, so the title is tried
        // next.
        QCOMPARE(widget->property("text").toString().isEmpty()
                     ? widget->property("title").toString()
                     : widget->property("text").toString(),
                 QString::fromLatin1(control.text));
      }
    }
    // The client area below the menu has the template's size, and the window
    // keeps its size.
    const PixelRect client = ClientToPixels(units, dialogTemplate);
    // The log box's parent is the widget that holds the controls, without the menu bar; the dialog
    // itself is taller than the template says.
    QCOMPARE(dialog.GetDlgItem(IDC_LOG)->parentWidget()->size(),
             QSize(client.width, client.height));
    // Equal minimum and maximum sizes are what keep the operator from resizing the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(Item<QLabel>(dialog, IDC_TITLE)->text(),
             QStringLiteral("Tarvik Zoriv Voredir V2.0.1"));

    // Menu 130.
    QCOMPARE(dialog.findChild<QAction*>("ID_MENU_EXIT")->text(), QStringLiteral("Exit"));
    QCOMPARE(dialog.findChild<QAction*>("ID_MENU_ABOUT")->text(), QStringLiteral("About"));

    // Tab goes "Upgrade", the path box, "Browse" and round again; the log box
    // and the radio buttons are no tab stops.
    const std::vector<int> expected{IDC_IMAGE_PATH, IDC_BROWSE, IDC_UPGRADE, IDC_IMAGE_PATH};
    // The walk relies on the focus being on "Upgrade" when the window opens. The list ends with
    // the path box a second time to prove that the order closes into a ring.
    for (const int id : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), dialog.GetDlgItem(id));
    }
    VerifyLabelsShowTheirWholeText(dialog);
    SaveScreenshot(dialog, "main-window.png");
  }

  // Edges are snapped, and the width and height follow from them. In the 1.5 case the edges are
  // 11, 73, 11 + 301 = 312 and 73 + 113 = 186. The first two move to 10 and 72, the others are
  // even and stay, so the width becomes 312 - 10 = 302 and the height 186 - 72 = 114.
  void edgesSnapToDevicePixels() {
    // Whole ratios keep the template's pixels.
    for (const qreal ratio : {1.0, 2.0}) {
      QCOMPARE(SnapToDevicePixels(PixelRect{11, 73, 301, 113}, ratio),
               (PixelRect{11, 73, 301, 113}));
    }
    // At 1.5 each edge goes to the nearest even pixel.
    QCOMPARE(SnapToDevicePixels(PixelRect{11, 73, 301, 113}, 1.5), (PixelRect{10, 72, 302, 114}));
    // 1.25 is 5/4, so just the multiples of 4 land on whole device pixels: 4 becomes 5, 8 becomes
    // 10. The check accepts whichever multiple an edge was moved to.
    const PixelRect snapped = SnapToDevicePixels(PixelRect{7, 9, 20, 5}, 1.25);
    for (const int edge :
         {snapped.x, snapped.y, snapped.x + snapped.width, snapped.y + snapped.height}) {
      QCOMPARE(edge % 4, 0);
    }
  }

  void titleIsRedAndLogoIsTransparent() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* title = Item<QLabel>(dialog, IDC_TITLE);
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Every other control keeps the default colours.
    const QColor text = dialog.palette().color(QPalette::WindowText);
    // A label and a group box stand for the rest: a red set on the dialog or on the client area
    // instead of the title would be inherited by them.
    QCOMPARE(Item<QLabel>(dialog, IDC_STATIC)->palette().color(QPalette::WindowText), text);
    QCOMPARE(Item<QGroupBox>(dialog, IDC_FIRMWARE_GROUP)->palette().color(QPalette::WindowText),
             text);
    // A cell height of 44 pixels, in Arial or its metric twin.
    const QFontMetrics metrics(title->font());
    QVERIFY2(metrics.height() <= 44 && metrics.height() >= 42,
             qPrintable(QString::number(metrics.height())));
    // QFontInfo tells which family is really drawn, while the QFont itself would only repeat the
    // name that was asked for.
    QVERIFY(QStringList({"Arial", "Liberation Sans"}).contains(QFontInfo(title->font()).family()));

    // The logo at (7, 5) of the client area: its letters in their colours,
    // its white showing the window's face.
    QWidget* client = dialog.GetDlgItem(IDC_LOG)->parentWidget();
    // The client widget is grabbed, not the dialog, so the pixel positions below count from the
    // client area's corner and need no allowance for the menu bar.
    const QImage drawn = client->grab().toImage();
    // In this format each pixel reads as opaque, so white compares equal to qRgb(255, 255, 255),
    // which is opaque too.
    const QImage logo = LogoBitmap().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(logo.size(), QSize(191, 56));
    // The point (3, 3) lies left of and above the logo at (7, 5), so it shows plain background. It
    // must not be white, or a logo drawn with its white left in would look the same as a
    // transparent one.
    const QColor face = drawn.pixelColor(3, 3);
    QVERIFY(face != QColor(Qt::white));
    int letters = 0;
    for (int y = 0; y < kLogoDrawnSize.height(); ++y) {
      for (int x = 0; x < kLogoDrawnSize.width(); ++x) {
        const QRgb source = logo.pixel(x, y);
        const QColor seen = drawn.pixelColor(kLogoPosition + QPoint(x, y));
        if (qRgb(255, 255, 255) == source) {
          QCOMPARE(seen, face);
        } else {
          QCOMPARE(seen, QColor(source));
          ++letters;
        }
      }
    }
    // A blank white logo would pass the loop without one letter compared; the count rules that
    // out.
    QVERIFY(letters > 500);
  }

  void browse_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("loader, chosen") << IDC_LOADER << true;
    QTest::newRow("app, chosen") << IDC_APP << true;
    QTest::newRow("loader, cancelled") << IDC_LOADER << false;
    QTest::newRow("app, cancelled") << IDC_APP << false;
  }

  // The stored paths, the typed path and the chosen path all differ, so each check can tell where
  // a text came from. The settings are written before the dialog exists because it reads them
  // while it is built.
  void browse() {
    QFETCH(int, kind);
    QFETCH(bool, chosen);
    {
      SettingsStore settings(kSettingsKeyPath);
      settings.WriteDword(kFirmwareValue, static_cast<std::uint32_t>(kind));
      settings.WriteString(kLoaderPathValue, "/old/loader.dat");
      settings.WriteString(kAppPathValue, "/old/app.bin");
    }
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    path->setText(QStringLiteral("/typed/by/hand.bin"));

    // The space and the letter outside ASCII show that the path survives the way from the box, as
    // UTF-16, into the member and the settings, as UTF-8 bytes.
    const QString choice = QStringLiteral("/chosen/fïrmware image.dat");
    std::optional<FileDialogRequest> asked;
    // The chooser stands in for the modal file dialog, which would block the test. It keeps the
    // request for the checks below and answers with a path, or with nullopt for a cancelled
    // dialog.
    dialog.SetFileChooser([&](QWidget* owner, const FileDialogRequest& request) {
      asked = request;
      // QCOMPARE leaves its function with a plain return, which does not compile in a lambda that
      // returns a value. The inner lambda returns nothing and takes that return.
      [&] { QCOMPARE(owner, static_cast<QWidget*>(&dialog)); }();
      return chosen ? std::optional<QString>(choice) : std::nullopt;
    });
    ClickThroughWindow(dialog.GetDlgItem(IDC_BROWSE));

    QVERIFY(asked.has_value());
    QVERIFY(asked->open);
    QCOMPARE(
        NameFilters(*asked),
        QStringList({"Data & Binary Files(*.dat;*.bin) (*.dat *.bin)", "Data Files(*.dat) (*.dat)",
                     "Plain Binary Files(*.bin) (*.bin)", "All Files(*.*) (*.*)"}));
    const std::string choiceBytes = choice.toUtf8().toStdString();
    SettingsStore settings(kSettingsKeyPath);
    QCOMPARE(settings.ReadDword(kFirmwareValue), static_cast<std::uint32_t>(kind));
    // A chosen file goes into the box, the member and the path setting of the checked kind; the
    // other kind's path stays. A cancelled dialog leaves even the typed text alone.
    if (chosen) {
      QCOMPARE(path->text(), choice);
      QCOMPARE(dialog.m_strImagePath, choiceBytes);
      QCOMPARE(dialog.ImagePath(), choiceBytes);
      QCOMPARE(settings.ReadString(kLoaderPathValue),
               kind == IDC_LOADER ? choiceBytes : std::string("/old/loader.dat"));
      QCOMPARE(settings.ReadString(kAppPathValue),
               kind == IDC_APP ? choiceBytes : std::string("/old/app.bin"));
    } else {
      QCOMPARE(path->text(), QStringLiteral("/typed/by/hand.bin"));
      QCOMPARE(settings.ReadString(kLoaderPathValue), std::string("/old/loader.dat"));
      QCOMPARE(settings.ReadString(kAppPathValue), std::string("/old/app.bin"));
    }
  }

  // The rows start from the focus on "Upgrade". Two Tabs pass the path box and reach "Browse", a
  // third goes round to "Upgrade", and a step of -1 goes back by one.
  void onlyTheFocusedPushButtonLooksDefault_data() {
    QTest::addColumn<QList<int>>("tabs");   // Tab (+1) and Shift+Tab (-1) from "Upgrade"
    QTest::addColumn<int>("clicked");       // the control clicked last, or 0
    QTest::addColumn<int>("looksDefault");  // 0: none
    QTest::newRow("at start, on Upgrade") << QList<int>{} << 0 << IDC_UPGRADE;
    QTest::newRow("path box") << QList<int>{1} << 0 << 0;
    QTest::newRow("Browse") << QList<int>{1, 1} << 0 << IDC_BROWSE;
    QTest::newRow("back from Browse to the path box") << QList<int>{1, 1, -1} << 0 << 0;
    QTest::newRow("round to Upgrade") << QList<int>{1, 1, 1} << 0 << IDC_UPGRADE;
    QTest::newRow("log box after Browse") << QList<int>{1, 1} << IDC_LOG << 0;
    QTest::newRow("kind button after Upgrade") << QList<int>{} << IDC_LOADER << 0;
  }

  void onlyTheFocusedPushButtonLooksDefault() {
    QFETCH(QList<int>, tabs);
    QFETCH(int, clicked);
    QFETCH(int, looksDefault);
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    for (const int tab : tabs) {
      // Shift+Tab arrives from a keyboard as Key_Backtab with Shift held, so both are sent.
      QTest::keyClick(QApplication::focusWidget(), tab > 0 ? Qt::Key_Tab : Qt::Key_Backtab,
                      tab > 0 ? Qt::NoModifier : Qt::ShiftModifier);
    }
    if (clicked) ClickThroughWindow(dialog.GetDlgItem(clicked));
    // With looksDefault 0 neither id is equal to it, so both buttons must be plain.
    for (const int id : {IDC_UPGRADE, IDC_BROWSE}) {
      QVERIFY2(Item<QPushButton>(dialog, id)->isDefault() == (id == looksDefault),
               qPrintable(QString::number(id)));
    }
    // Enter presses the button that looks default, and only that one.
    int browses = 0;
    // Set before Enter is pressed, so that "Browse" counts the press and returns at once. Its
    // empty answer means cancelled.
    dialog.SetFileChooser([&](QWidget*, const FileDialogRequest&) {
      ++browses;
      return std::optional<QString>();
    });
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(browses, looksDefault == IDC_BROWSE ? 1 : 0);
    // A button that takes Enter must not close the dialog as well. Where none looks default, the
    // effect of Enter depends on the focused control, and the enterAndEscape test covers that.
    if (looksDefault) QCOMPARE(finished.count(), 0);
  }

  void f10AndAltReachTheMenus_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focus");
    QTest::newRow("F10 in the path box") << int{Qt::Key_F10} << IDC_IMAGE_PATH;
    QTest::newRow("F10 on Upgrade") << int{Qt::Key_F10} << IDC_UPGRADE;
    QTest::newRow("Alt in the path box") << int{Qt::Key_Alt} << IDC_IMAGE_PATH;
    QTest::newRow("Alt in the log box") << int{Qt::Key_Alt} << IDC_LOG;
  }

  // The order matters: each press of the key switches the menu mode on or off, so each part starts
  // from the state that the one before it left.
  void f10AndAltReachTheMenus() {
    QFETCH(int, key);
    QFETCH(int, focus);
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* menuBar = dialog.findChild<QMenuBar*>("IDR_MAIN_MENU");
    QVERIFY(menuBar);
    QWidget* focused = dialog.GetDlgItem(focus);
    focused->setFocus();
    const auto press = [&dialog, key] {
      // Through the window system, as the keyboard's keys come: on X11 the
      // press of Alt carries no Alt modifier, its release does.
      QTest::keyPress(dialog.windowHandle(), static_cast<Qt::Key>(key));
      QTest::keyRelease(dialog.windowHandle(), static_cast<Qt::Key>(key),
                        key == Qt::Key_Alt ? Qt::AltModifier : Qt::NoModifier);
    };

    // The key highlights "File" and gives the bar the focus; it opens nothing.
    press();
    // QTRY_COMPARE keeps events running and tries again until the value fits or the time is up, so
    // the focus may arrive after the key press has returned.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(menuBar));
    QVERIFY(menuBar->activeAction());
    QCOMPARE(menuBar->activeAction()->text(), QStringLiteral("File"));
    QVERIFY(!QApplication::activePopupWidget());
    // Again: the bar lets go, and the focus goes back where it was.
    press();
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    QVERIFY(dialog.isVisible());

    // Help > About by keys alone: the key, Right, Down opens "Help" on
    // "About", Enter runs it.
    press();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(menuBar));
    QTest::keyClick(menuBar, Qt::Key_Right);
    QCOMPARE(menuBar->activeAction()->text(), QStringLiteral("Help"));
    QTest::keyClick(menuBar, Qt::Key_Down);
    QTRY_VERIFY(QApplication::activePopupWidget());
    bool aboutShown = false;
    // Queued before Enter is sent, because the About box runs an event loop of its own and the key
    // click may not return until the box is closed. The timer then fires inside that loop and
    // closes it.
    QTimer::singleShot(0, &dialog, [&] {
      auto* about = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
      aboutShown = about != nullptr;
      if (about) about->accept();
    });
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
    QTRY_VERIFY(aboutShown);
    // Escape leaves the menu mode without ending the program. (The offscreen
    // platform has no window manager to hand the activation back.)
    QVERIFY(dialog.isVisible());
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    press();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(menuBar));
    QTest::keyClick(menuBar, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    // 0 is also the value of QDialog::Rejected, so it is the visible window above that shows the
    // dialog has not ended.
    QCOMPARE(dialog.result(), 0);
  }

  // The chooser notes the starting folder of each request, and the whole list is compared at the
  // end.
  void browseOpensInTheFolderOfThePathElseTheLastOneChosen() {
    QTemporaryDir folders;
    QVERIFY(QDir(folders.path()).mkpath("images") && QDir(folders.path()).mkpath("chosen"));
    const QString images = folders.filePath("images");
    const QString chosen = folders.filePath("chosen");
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    std::vector<std::string> startedIn;
    std::optional<QString> answer;
    dialog.SetFileChooser([&](QWidget*, const FileDialogRequest& request) {
      startedIn.push_back(request.initialFolder);
      return answer;
    });
    // Sets the answer before the click, as the chooser reads it during the click; nullopt stands
    // for cancel.
    const auto browse = [&](const QString& inBox, std::optional<QString> choice) {
      path->setText(inBox);
      answer = std::move(choice);
      ClickThroughWindow(dialog.GetDlgItem(IDC_BROWSE));
    };
    const auto bytes = [](const QString& folder) { return PathBytes(folder); };

    browse(QString(), std::nullopt);  // nothing to go by: the dialog's own choice
    // The file itself does not exist, but its folder does, and that is enough to start there. As
    // the choice is cancelled, the folder is not remembered: the next request starts with an empty
    // one again.
    browse(images + "/app.bin", std::nullopt);
    browse(QString(), chosen + "/loader.dat");  // remembered from here on
    // The folder "gone" was never made, so the remembered "chosen" is used. The empty box after it
    // gives the same, and a path with just a slash at its end names "images" itself.
    browse(folders.filePath("gone") + "/app.bin", std::nullopt);
    browse(QString(), std::nullopt);
    browse(images + "/", std::nullopt);
    QCOMPARE(startedIn, (std::vector<std::string>{"", bytes(images), "", bytes(chosen),
                                                  bytes(chosen), bytes(images)}));
  }

  // The first rows drop the same file on the window and on controls of different types, since each
  // type could handle a drop in its own way. The rest are drops that must be refused.
  void droppingAnImageFileChoosesIt_data() {
    QTest::addColumn<int>("target");  // the control the drop lands on; 0: the window
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");
    for (const int target : {0, IDC_IMAGE_PATH, IDC_LOG, IDC_TITLE}) {
      QTest::addRow("one file on %d", target) << target << "file" << true;
    }
    QTest::newRow("two files") << IDC_IMAGE_PATH << "two files" << false;
    QTest::newRow("a folder") << 0 << "folder" << false;
    QTest::newRow("a remote file") << IDC_IMAGE_PATH << "remote" << false;
    QTest::newRow("a missing file") << 0 << "missing" << false;
  }

  void droppingAnImageFileChoosesIt() {
    QFETCH(int, target);
    QFETCH(QString, what);
    QFETCH(bool, taken);
    QTemporaryDir images;
    const std::string file = WriteImage(images, "dropped image.bin", ImageBytes(100));
    const std::string other = WriteImage(images, "other.bin", ImageBytes(10));
    { SettingsStore(kSettingsKeyPath).WriteDword(kFirmwareValue, IDC_LOADER); }
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    path->setText(QStringLiteral("/before.bin"));

    // An unknown word in "what" would leave the list empty, so the words here must match those of
    // the table.
    QList<QUrl> urls;
    if (what == "file") urls << QUrl::fromLocalFile(PathText(file));
    if (what == "two files") {
      urls << QUrl::fromLocalFile(PathText(file)) << QUrl::fromLocalFile(PathText(other));
    }
    if (what == "folder") urls << QUrl::fromLocalFile(images.path());
    // This URL is not a local file, so there is no path to take from it; nothing is fetched.
    if (what == "remote") urls << QUrl(QStringLiteral("https://example.org/app.bin"));
    if (what == "missing") urls << QUrl::fromLocalFile(images.filePath("none.bin"));
    QMimeData data;
    // Set together with the text below, so that a box falling back to its own handling of dropped
    // text would show up as a changed path or log.
    data.setUrls(urls);
    // A file manager sends the paths as text too, which a box would insert.
    data.setText(QStringLiteral("file:///as/text.bin"));

    QWidget* receiver = target ? dialog.GetDlgItem(target) : static_cast<QWidget*>(&dialog);
    // A scroll area gets its drag and drop events at its viewport, not at its frame.
    if (auto* log = qobject_cast<QPlainTextEdit*>(receiver)) receiver = log->viewport();
    const QPoint at = receiver->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    // Sent even when the enter event was refused, so the rows with "taken" false also prove that a
    // drop by itself changes nothing.
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);

    SettingsStore settings(kSettingsKeyPath);
    // The loader kind was stored before the dialog was built, so the file goes to the loader's
    // path. The application's path must stay empty either way.
    if (taken) {
      QCOMPARE(path->text(), PathText(file));
      QCOMPARE(dialog.m_strImagePath, file);
      QCOMPARE(dialog.ImagePath(), file);
      QCOMPARE(settings.ReadString(kLoaderPathValue), file);
    } else {
      QCOMPARE(path->text(), QStringLiteral("/before.bin"));
      QCOMPARE(settings.ReadString(kLoaderPathValue), std::string());
    }
    QCOMPARE(settings.ReadString(kAppPathValue), std::string());
    QCOMPARE(dialog.LogText(), std::string());
  }

  // The click stores the kind first known from the button's id, 1032 or 1033, and then shows that
  // kind's stored path, even over a text the operator typed.
  void kindClicksStoreAndReplaceTheTypedPath() {
    { SettingsStore(kSettingsKeyPath).WriteString(kLoaderPathValue, "/img/loader.dat"); }
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    auto* loader = Item<QRadioButton>(dialog, IDC_LOADER);
    auto* app = Item<QRadioButton>(dialog, IDC_APP);
    // Opened once and read after each click, so it must see what the dialog writes in the
    // meantime.
    SettingsStore settings(kSettingsKeyPath);

    for (int round = 0; round < 2; ++round) {
      // A second click on the checked button does it all again.
      path->setText(QStringLiteral("/typed.bin"));
      ClickThroughWindow(loader);
      QVERIFY(loader->isChecked() && !app->isChecked());
      QCOMPARE(settings.ReadDword(kFirmwareValue), 1032u);
      QCOMPARE(path->text(), QStringLiteral("/img/loader.dat"));
    }
    // No "app_Path" stored: the box empties.
    ClickThroughWindow(app);
    QVERIFY(app->isChecked() && !loader->isChecked());
    QCOMPARE(settings.ReadDword(kFirmwareValue), 1033u);
    QCOMPARE(path->text(), QString());
    // "USB" stays checked, and the member is not touched by kind clicks.
    QVERIFY(Item<QRadioButton>(dialog, IDC_USB)->isChecked());
    QCOMPARE(dialog.m_strImagePath, std::string());
    QCOMPARE(settings.ReadString(kAppPathValue), std::string());
  }

  // The boxes go into the members when one of them loses the focus. The path is typed after the
  // log box has lost it, so the member is still empty just before Tab and full right after.
  void killFocusExchangesBothBoxesAndStoresNothing() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    auto* log = Item<QPlainTextEdit>(dialog, IDC_LOG);
    log->setFocus();
    QTest::keyClicks(log, "typed");
    QTest::keyClick(log, Qt::Key_Return);
    QTest::keyClicks(log, "note");
    path->setFocus();
    path->insert(QStringLiteral("/home/op/ünïcode.bin"));  // as an input method types it
    QCOMPARE(dialog.m_strImagePath, std::string());

    QTest::keyClick(path, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.GetDlgItem(IDC_BROWSE));
    QCOMPARE(dialog.m_strImagePath, std::string("/home/op/ünïcode.bin"));
    // The single line break typed in the log box comes out as "\r\n" in the member.
    QCOMPARE(dialog.m_strLog, std::string("typed\r\nnote"));
    // The worker reads the box as it stands, from its own thread.
    std::string seen;
    // The join holds up the window's thread, so ImagePath() must answer without waiting for that
    // thread's event loop; if it did wait, both threads would hang here.
    std::thread reader([&] { seen = dialog.ImagePath(); });
    reader.join();
    QCOMPARE(seen, std::string("/home/op/ünïcode.bin"));
    // Losing the focus fills the members only; the settings change with a click on a kind or a
    // chosen file.
    QCOMPARE(SettingsStore(kSettingsKeyPath).ReadString(kAppPathValue), std::string());
  }

  void enterAndEscape_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");  // -1: the dialog stays open
    QTest::addColumn<std::string>("log");
    QTest::addColumn<int>("browsed");

    QTest::newRow("enter in the path box")
        << IDC_IMAGE_PATH << int{Qt::Key_Return} << int{QDialog::Accepted}
        << std::string("earlier\r\n") << 0;
    QTest::newRow("keypad enter on a kind button")
        << IDC_LOADER << int{Qt::Key_Enter} << int{QDialog::Accepted} << std::string("earlier\r\n")
        << 0;
    QTest::newRow("enter on USB") << IDC_USB << int{Qt::Key_Return} << int{QDialog::Accepted}
                                  << std::string("earlier\r\n") << 0;
    // The log box keeps Enter for itself: a second line break follows the first one, at the end
    // where AppendLog left the caret.
    QTest::newRow("enter in the log box")
        << IDC_LOG << int{Qt::Key_Return} << -1 << std::string("earlier\r\n\r\n") << 0;
    // The expected text lacks "earlier", so a start of the upgrade clears the log before it
    // writes.
    QTest::newRow("enter on Upgrade")
        << IDC_UPGRADE << int{Qt::Key_Return} << -1 << std::string(log_line::kPortError) << 0;
    QTest::newRow("enter on Browse")
        << IDC_BROWSE << int{Qt::Key_Return} << -1 << std::string("earlier\r\n") << 1;
    QTest::newRow("escape in the path box")
        << IDC_IMAGE_PATH << int{Qt::Key_Escape} << int{QDialog::Rejected}
        << std::string("earlier\r\n") << 0;
    QTest::newRow("escape on Upgrade") << IDC_UPGRADE << int{Qt::Key_Escape}
                                       << int{QDialog::Rejected} << std::string("earlier\r\n") << 0;
  }

  // A negative result is not a value of QDialog but the mark for a dialog that stays open, and it
  // selects the checks at the end.
  void enterAndEscape() {
    QFETCH(int, focus);
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(std::string, log);
    QFETCH(int, browsed);
    // With the device unplugged, Enter on "Upgrade" ends at the port error, a short and fixed log
    // text.
    device_->Unplug();
    CPellmarDlg dialog(*device_);
    int browses = 0;
    // Without this, Enter on "Browse" would open a file dialog and wait for an operator.
    dialog.SetFileChooser([&](QWidget*, const FileDialogRequest&) {
      ++browses;
      return std::optional<QString>();
    });
    ShowAndActivate(dialog);
    dialog.AppendLog("earlier\r\n");
    // The text must be in the box before the key is sent, or it could arrive later and mix with
    // what the key writes.
    QTRY_COMPARE(dialog.LogText(), std::string("earlier\r\n"));
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.GetDlgItem(focus)->setFocus();
    QCOMPARE(QApplication::focusWidget(), dialog.GetDlgItem(focus));
    // Keys go where the operator's go: to the focus, then up to the dialog.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    if (result < 0) {
      // Polled, because the upgrade's log line may appear after the key click has returned.
      QTRY_COMPARE(dialog.LogText(), log);
      QVERIFY(dialog.isVisible());
      QCOMPARE(finished.count(), 0);
    } else {
      // The count also catches a key that ends the dialog twice, once at the control and once at
      // the dialog.
      QCOMPARE(finished.count(), 1);
      QCOMPARE(dialog.result(), result);
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.LogText(), log);
    }
    QCOMPARE(browses, browsed);
  }

  void okExchangesTheBoxesIntoTheMembers() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    dialog.AppendLog("line\r\n");
    // OK takes the log from the box, so the line has to have arrived there first.
    QTRY_COMPARE(dialog.LogText(), std::string("line\r\n"));
    auto* path = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    path->setText(QStringLiteral("/last/typed.bin"));
    path->setFocus();
    // The focus never leaves the path box before Enter, so the exchange seen here is the one that
    // OK makes.
    QTest::keyClick(path, Qt::Key_Return);
    QCOMPARE(dialog.result(), int{QDialog::Accepted});
    QCOMPARE(dialog.m_strImagePath, std::string("/last/typed.bin"));
    QCOMPARE(dialog.m_strLog, std::string("line\r\n"));
  }

  // "Exit" counts as a cancel, the same result as Escape, not as OK.
  void exitMenuEndsTheDialog() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    dialog.findChild<QAction*>("ID_MENU_EXIT")->trigger();
    QCOMPARE(dialog.result(), int{QDialog::Rejected});
    QVERIFY(!dialog.isVisible());
  }

  void aboutBoxClosesEveryWay_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ok" << int{QDialog::Accepted};
    QTest::newRow("Enter") << "enter" << int{QDialog::Accepted};
    QTest::newRow("Escape") << "escape" << int{QDialog::Rejected};
    QTest::newRow("close box") << "close" << int{QDialog::Rejected};
  }

  // DoModal blocks until the box closes, so all checks run from a timer queued before it, inside
  // the box's own event loop.
  void aboutBoxClosesEveryWay() {
    QFETCH(QString, how);
    QFETCH(int, result);
    AboutDlg about;
    bool checked = false;
    QTimer::singleShot(0, &about, [&] {
      // A failed check returns from this inner lambda only. The lines after it still close the
      // box, and "checked" stays false, which fails the test at the end instead of leaving it
      // hanging.
      [&] {
        QVERIFY(QTest::qWaitForWindowActive(&about));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Tarvik Zoriv Voredir"));
        auto* ok = about.findChild<QPushButton*>("IDOK");
        QVERIFY(ok && ok->isDefault());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
        QStringList texts;
        // Labels with the shared static name hold either text or the icon, so texts are collected
        // and a pixmap, where there is one, is measured.
        for (auto* label : about.findChildren<QLabel*>("IDC_STATIC")) {
          if (!label->text().isEmpty()) texts << label->text();
          if (!label->pixmap().isNull()) QCOMPARE(label->pixmap().width(), kSystemIconSize);
        }
        QVERIFY(texts.contains("Tarvik Zoriv Voredir V2.0.1"));
        VerifyLabelsShowTheirWholeText(about);
        QCOMPARE(about.minimumSize(), about.maximumSize());
        SaveScreenshot(about, "about-box.png");
        checked = true;
      }();
      if (how == "ok") QTest::mouseClick(about.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
      if (how == "enter") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      if (how == "escape") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      if (how == "close") about.close();
      // A failed check above still ends the box.
      if (about.isVisible()) about.reject();
    });
    QCOMPARE(about.DoModal(), result);
    QVERIFY(checked);
  }

  // Three rounds show that closing the box gives the window back fully and that the menu entry can
  // be used again.
  void aboutBoxIsModalOverTheWindowAndOpensAgain() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    dialog.AppendLog("kept\r\n");
    QTRY_COMPARE(dialog.LogText(), std::string("kept\r\n"));
    auto* loader = Item<QRadioButton>(dialog, IDC_LOADER);

    for (int opening = 0; opening < 3; ++opening) {
      bool blocked = false;
      // trigger() does not return while the box is open, so the timer is queued first and does its
      // work from within.
      QTimer::singleShot(0, &dialog, [&] {
        auto* about = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
        // With no About box on top, "blocked" stays false and the check after trigger() reports
        // it.
        if (!about) return;
        // The inner lambda keeps a failed check from skipping accept(), without which the box
        // would stay open and trigger() would never return.
        [&] { QVERIFY(QTest::qWaitForWindowActive(about)); }();
        // A click on the main window does not reach it.
        ClickThroughWindow(loader);
        blocked = !loader->isChecked();
        about->accept();
      });
      // Returns after accept() has closed the box, so "blocked" is set by then.
      dialog.findChild<QAction*>("ID_MENU_ABOUT")->trigger();
      QVERIFY(blocked);
      QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
    }
    // The window is as it was, and takes clicks again.
    QCOMPARE(dialog.LogText(), std::string("kept\r\n"));
    QVERIFY(Item<QRadioButton>(dialog, IDC_APP)->isChecked());
    // The offscreen platform has no window manager to hand the activation back.
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The same click that had no effect under the box works now, which shows that the box, not the
    // click, was the reason.
    ClickThroughWindow(loader);
    QTRY_VERIFY(loader->isChecked());
  }

  void appendLogKeepsTypedTextAndEndsAtTheCaret() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* log = Item<QPlainTextEdit>(dialog, IDC_LOG);
    log->setFocus();
    QTest::keyClicks(log, "operator note");
    dialog.AppendLog("one\r\ntwo\r\n");
    // The new text follows the typed note directly, since AppendLog adds no line break of its own;
    // callers bring their "\r\n".
    QTRY_COMPARE(dialog.LogText(), std::string("operator noteone\r\ntwo\r\n"));
    // An empty text changes nothing but still puts the caret at the end.
    log->moveCursor(QTextCursor::Start);
    dialog.AppendLog("");
    // The text is the same before and after, so the caret is the only sign that the empty append
    // has been carried out.
    QTRY_VERIFY(log->textCursor().atEnd());
    QCOMPARE(dialog.LogText(), std::string("operator noteone\r\ntwo\r\n"));
  }

  // The 2000 lines hold 124000 characters of x's and line ends and 6890 digits, 130890 in all.
  // That is well past 65535, so a position cut to 16 bits would put the text or the caret in the
  // wrong place.
  void appendLogScrollsToTheRealEndOfALongLog() {
    CPellmarDlg dialog(*device_);
    ShowAndActivate(dialog);
    auto* log = Item<QPlainTextEdit>(dialog, IDC_LOG);
    const std::string line(60, 'x');
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
      const std::string numbered = std::to_string(i) + line + "\r\n";
      expected += numbered;
      dialog.AppendLog(numbered);
    }
    // The size is polled first and the content compared once, after the last text is in.
    QTRY_COMPARE(dialog.LogText().size(), expected.size());
    QVERIFY(expected.size() > 65535);
    QCOMPARE(dialog.LogText(), expected);
    QVERIFY(log->textCursor().atEnd());
    // Scrolled far down, to where the caret shows.
    QVERIFY(log->verticalScrollBar()->value() > 1900);
    QVERIFY2(log->viewport()->rect().contains(log->cursorRect()),
             qPrintable(QStringLiteral("caret at %1,%2")
                            .arg(log->cursorRect().y())
                            .arg(log->viewport()->height())));
  }

  // Lines of different threads may come in any order, but the two lines of one call must stay
  // together, and one thread's calls must keep their order.
  void appendLogFromManyThreadsKeepsEachTextWhole() {
    CPellmarDlg dialog(*device_);
    constexpr int kThreads = 4;
    constexpr int kTexts = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&dialog, t] {
        for (int i = 0; i < kTexts; ++i) {
          const std::string tag = std::to_string(t) + ":" + std::to_string(i);
          dialog.AppendLog(tag + " first\r\n" + tag + " second\r\n");
        }
      });
    }
    // The window's thread waits here and handles no events, so AppendLog must not wait for it. The
    // texts reach the box later, while the next check lets events run.
    for (std::thread& thread : threads) thread.join();
    const auto lines = [&dialog] {
      return QString::fromStdString(dialog.LogText()).split("\r\n", Qt::SkipEmptyParts);
    };
    // Two lines for each of 4 times 150 calls, 1200 in all. The polling ends when the last queued
    // text has arrived.
    QTRY_COMPARE(lines().size(), 2 * kThreads * kTexts);
    // Holds for each thread the number its next text must carry.
    std::vector<int> next(kThreads, 0);
    const QStringList all = lines();
    // Steps over pairs of lines. "2:17 first" splits into the tag "2:17" and the word "first", so
    // the line below it must read "2:17 second"; anything between the two fails the comparison.
    for (int i = 0; i < all.size(); i += 2) {
      const QStringList first = all[i].split(' ');
      QCOMPARE(first.value(1), QStringLiteral("first"));
      QCOMPARE(all[i + 1], first[0] + QStringLiteral(" second"));
      const QStringList tag = first[0].split(':');
      const int thread = tag[0].toInt();
      // For the tag "2:17" this holds only if thread 2 has had 0 to 16 already. A lost, doubled or
      // swapped text breaks the count.
      QCOMPARE(tag[1].toInt(), next[thread]++);
    }
  }

 private:
  // Saves a picture only when the environment names a folder; otherwise it does nothing. The
  // result of save() is not checked, so a folder that does not exist fails no test.
  static void SaveScreenshot(QWidget& window, const char* name) {
    const QByteArray folder = qgetenv("TZV_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    window.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name)));
  }

  // Members are destroyed in reverse order, so the device goes before the sandbox even where
  // cleanup has not run.
  std::unique_ptr<SettingsSandbox> sandbox_;
  std::unique_ptr<VirtualDevice> device_;
};

// Makes a main() that creates the application object before the test object, as widgets need. The
// include after it brings in the code that moc generates for a Q_OBJECT class defined in a source
// file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
