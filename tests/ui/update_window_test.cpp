// Updates driven from the window: no device, a whole update in the demo
// window, a second "Upgrade" while one runs, and closing during an update.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "sim/virtual_device.h"
#include "ui/qt/demo_setup.h"
#include "ui/qt/log_text.h"
#include "ui/qt/pellmar_dlg.h"
#include "ui/resource_ids.h"
#include "window_test_support.h"

using namespace tzv;
using namespace tzv::test;

// Drives a CPellmarDlg against a VirtualDevice, or a replayed recording, and reads back its log
// text, progress bar, stored settings and the bytes the device received; one test checks the
// lookup of the demo's sample image instead. Settings are written before the dialog is
// constructed, because it takes the kind and path from them at that point. A click on "Upgrade"
// only starts the update: log lines, progress and updateEnded arrive through the event loop, so
// the tests wait with QTRY macros or a signal spy. The metatype declared here lets std::string be
// a column of test data.
Q_DECLARE_METATYPE(std::string)

namespace {

// Generous: an update of the demo's pace takes well under a second.
constexpr int kPatience = 30'000;

std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> image) {
  // Rounds up to whole blocks and fills the rest with 0xFF, which is how the device ends up
  // holding an image. With blocks of 256 bytes, 3000 bytes become 12 * 256 = 3072, the last 72 of
  // them 0xFF.
  image.resize(BlockCountFor(image.size()) * kBlockSize, 0xFF);
  return image;
}

std::string VersionLineOf(const char* prefix) {
  // The text comes from default options, so devices made with other options, and the recording,
  // must report the same version for these comparisons to hold.
  return std::string(prefix) + VirtualDeviceOptions{}.versionText + "\r\n";
}

}  // namespace

class UpdateWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init before and cleanup after each data row, so settings stored by one row do
  // not reach the next.
  void init() { sandbox_ = std::make_unique<SettingsSandbox>(); }
  void cleanup() { sandbox_.reset(); }

  void upgradeWithNoDeviceLeavesThePortLineAlone_data() {
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("device unplugged") << true;
    QTest::newRow("another product") << false;
  }

  void upgradeWithNoDeviceLeavesThePortLineAlone() {
    QFETCH(bool, unplugged);
    VirtualDeviceOptions options;
    // A plugged-in device with a foreign product id must look the same to the window as no device
    // at all.
    if (!unplugged) options.identity.productId = 0x1234;
    VirtualDevice device(options);
    if (unplugged) device.Unplug();
    CPellmarDlg dialog(device);
    dialog.AppendLog("Update Success.\r\n");
    dialog.AppendLog("an earlier line\r\n");
    // Waits until both lines have reached the box, so that the presses below have real text to
    // empty.
    QTRY_COMPARE(dialog.LogText(), std::string("Update Success.\r\nan earlier line\r\n"));

    for (int press = 0; press < 2; ++press) {
      // A line on its way when "Upgrade" is pressed belongs to what is emptied.
      dialog.AppendLog("posted just before the press\r\n");
      // Pressing twice shows that the port line replaces the log. If it were appended, the second
      // round would find it there twice.
      QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
      QTRY_COMPARE(dialog.LogText(), std::string(log_line::kPortError));
    }
    // Neither press may send anything, not even to the device that is plugged in under another
    // product id.
    QVERIFY(device.Received().empty());
  }

  void demoFindsItsSampleRelativeToItself() {
    QTemporaryDir prefix;
    QDir root(prefix.path());
    QVERIFY(root.mkpath("bin") && root.mkpath("share/tarvik-zoriv-voredir"));
    const std::string programFolder = PathBytes(root.filePath("bin"));
    // With no sample in either place the answer is an empty string, not a path that fails later.
    QCOMPARE(FindSampleImage(programFolder), std::string());
    // In the build tree, next to the program.
    const std::string beside = WriteImage(prefix, "bin/demo-app.bin", ImageBytes(10));
    QCOMPARE(FindSampleImage(programFolder), beside);
    // Installed, it wins.
    const std::string installed =
        WriteImage(prefix, "share/tarvik-zoriv-voredir/demo-app.bin", ImageBytes(10));
    QCOMPARE(FindSampleImage(programFolder), installed);
    // A folder of that name is no sample.
    QVERIFY(QFile::remove(QString::fromStdString(installed)) &&
            root.mkpath("share/tarvik-zoriv-voredir/demo-app.bin"));
    // Removing the file has to come first, since a folder cannot be made under a name that a file
    // still holds. The search then falls back to the copy beside the program.
    QCOMPARE(FindSampleImage(programFolder), beside);
  }

  void wholeUpdateInTheDemoWindow_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<std::string>("log");
    // The two kinds differ in their expected log: the loader's has another version prefix and an
    // empty line before the success line.
    const std::string loaderLog = VersionLineOf(log_line::kBiosVersionPrefix) +
                                  log_line::kUpdating + log_line::kEmptyLine + log_line::kSuccess;
    const std::string appLog = VersionLineOf(log_line::kBootLoaderVersionPrefix) +
                               log_line::kUpdating + log_line::kSuccess;
    QTest::newRow("loader, stored path") << IDC_LOADER << false << loaderLog;
    QTest::newRow("app, stored path") << IDC_APP << false << appLog;
    QTest::newRow("app, typed path") << IDC_APP << true << appLog;
  }

  void wholeUpdateInTheDemoWindow() {
    QFETCH(int, kind);
    QFETCH(bool, typed);
    QFETCH(std::string, log);
    QTemporaryDir images;
    const std::vector<std::uint8_t> image = ImageBytes(3000);  // 12 blocks, the last one short
    const std::string path = WriteImage(images, "demo image.bin", image);
    {
      SettingsStore settings(kDemoSettingsKeyPath);
      if (kind == IDC_APP) {
        // The demo's own first start.
        PrepareDemoSettings(settings, typed ? std::string("/no/such/sample.bin") : path);
      } else {
        settings.WriteDword(kFirmwareValue, IDC_LOADER);
        settings.WriteString(kLoaderPathValue, path);
      }
    }

    // Declared before the dialog, which works on it by reference, so that it is destroyed after
    // the dialog.
    VirtualDevice device(DemoDeviceOptions());
    CPellmarDlg dialog(device, nullptr, kDemoSettingsKeyPath);
    QVERIFY(Item<QRadioButton>(dialog, kind)->isChecked());
    auto* pathBox = Item<QLineEdit>(dialog, IDC_IMAGE_PATH);
    if (typed) {
      // Typed by hand: written, but stored nowhere.
      QCOMPARE(pathBox->text(), QString());
      QTest::keyClicks(pathBox, QFile::decodeName(QByteArray::fromStdString(path)));
    } else {
      QCOMPARE(pathBox->text(), QFile::decodeName(QByteArray::fromStdString(path)));
    }
    // The exact comparison of the log at the end fails if this line survives the press.
    dialog.AppendLog("line of an earlier update\r\n");

    // The spy has to listen before the click. Its wait() counts only signals emitted while it
    // runs, which works because the end is delivered by the event loop after the click has
    // returned.
    QSignalSpy ended(&dialog, &CPellmarDlg::updateEnded);
    std::vector<int> positions;
    // valueChanged is emitted only when the value differs from the current one, so setting the
    // same position twice would leave no trace in this list.
    connect(dialog.m_progress, &QProgressBar::valueChanged, this,
            [&positions](int value) { positions.push_back(value); });
    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QVERIFY(ended.wait(kPatience));

    QCOMPARE(ended.count(), 1);
    // The signal's first argument is the target that was updated and its second is whether it
    // succeeded.
    QCOMPARE(ended.at(0).at(0).toInt(),
             static_cast<int>(kind == IDC_LOADER ? TargetLoader : TargetApp));
    QCOMPARE(ended.at(0).at(1).toBool(), true);
    QCOMPARE(dialog.LogText(), log);
    // The bar went block by block to the last and back to 0.
    QCOMPARE(dialog.m_progress->maximum(), 12);
    QCOMPARE(dialog.m_progress->value(), 0);
    QCOMPARE(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}));
    QCOMPARE(device.ReceivedImage(), Padded(image));
    // Only the path stored beforehand for the app is found here. A typed path is used for the
    // update without being stored, and the loader row never had an app path.
    QCOMPARE(SettingsStore(kDemoSettingsKeyPath).ReadString(kAppPathValue),
             kind == IDC_APP && !typed ? path : std::string());
  }

  void upgradeRefusesAnEmptyImage_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("loader") << IDC_LOADER;
    QTest::newRow("app") << IDC_APP;
  }

  // An image of no bytes (the wrong file picked) is refused with the lines of
  // any image that cannot be used; the device hears nothing.
  void upgradeRefusesAnEmptyImage() {
    QFETCH(int, kind);
    QTemporaryDir images;
    const std::string path = WriteImage(images, "empty.bin", {});
    {
      // A dialog built without a key path reads kSettingsKeyPath, not the demo's key.
      SettingsStore settings(kSettingsKeyPath);
      settings.WriteDword(kFirmwareValue, static_cast<std::uint32_t>(kind));
      settings.WriteString(kind == IDC_LOADER ? kLoaderPathValue : kAppPathValue, path);
    }
    VirtualDevice device;
    CPellmarDlg dialog(device);
    QSignalSpy ended(&dialog, &CPellmarDlg::updateEnded);
    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QVERIFY(ended.wait(kPatience));
    QCOMPARE(ended.at(0).at(1).toBool(), false);
    // The order matters: first the line for the kind, then the reason with the path, then the
    // abort line.
    QCOMPARE(
        dialog.LogText(),
        std::string(kind == IDC_LOADER ? log_line::kLoaderFileError : log_line::kAppFileError) +
            "Error: Can't open " + path + ": the file is empty!!!\r\n" + log_line::kAbort);
    QVERIFY(device.Received().empty());
    // The progress bar was never given a range of 0 blocks.
    QCOMPARE(dialog.m_progress->maximum(), 100);
  }

  // The demo program with --replay: the window on a recorded device writes
  // as the recorded run did.
  void demoWindowReplaysARecording() {
    QTemporaryDir images;
    std::vector<std::uint8_t> image(700);  // the recording's image
    // The term i / 256 keeps the blocks from being equal: i * 7 alone gives 0 at 0, 256 and 512,
    // while with it these bytes are 0, 1 and 2.
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    const std::string path = WriteImage(images, "app.bin", image);
    {
      SettingsStore settings(kDemoSettingsKeyPath);
      settings.WriteDword(kFirmwareValue, IDC_APP);
      settings.WriteString(kAppPathValue, path);
    }
    std::string error;
    // The -platform pair is meant for Qt, and the parser has to let it pass beside the demo's own
    // options.
    const std::optional<DemoArguments> arguments =
        ParseDemoArguments({"-platform", "offscreen", "--replay",
                            TZV_RECORDINGS "/guest/app-success.jsonl", "--replay-speed", "1000"},
                           error);
    QVERIFY2(arguments.has_value(), error.c_str());
    // DemoBackend returns a factory, or null with the reason in error. The backend made from it
    // must outlive the dialog, hence the order of the locals.
    const auto makeBackend = DemoBackend(*arguments, error);
    QVERIFY2(makeBackend != nullptr, error.c_str());
    const std::unique_ptr<HidBackend> backend = makeBackend();
    CPellmarDlg dialog(*backend, nullptr, kDemoSettingsKeyPath);

    QSignalSpy ended(&dialog, &CPellmarDlg::updateEnded);
    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QVERIFY(ended.wait(kPatience));
    QCOMPARE(ended.at(0).at(1).toBool(), true);
    QCOMPARE(dialog.LogText(), VersionLineOf(log_line::kBootLoaderVersionPrefix) +
                                   log_line::kUpdating + log_line::kSuccess);
  }

  void upgradeWhileAnUpdateRunsOnlyEmptiesTheLog() {
    QTemporaryDir images;
    const std::string path = WriteImage(images, "app.bin", ImageBytes(4096));
    { SettingsStore(kSettingsKeyPath).WriteString(kAppPathValue, path); }
    { SettingsStore(kSettingsKeyPath).WriteDword(kFirmwareValue, IDC_APP); }
    VirtualDeviceOptions options;
    // The image has 4096 bytes, 16 blocks, so falling silent after chunk 3 leaves the update
    // waiting well before its end.
    options.silentAfterChunk = 3;  // the update stays running
    VirtualDevice device(options);
    CPellmarDlg dialog(device);

    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(device.dataChunks(), 3u, kPatience);
    // All lines of the first update must have arrived before the second press, or a late one could
    // land in the emptied box.
    QTRY_COMPARE(dialog.LogText(),
                 VersionLineOf(log_line::kBootLoaderVersionPrefix) + log_line::kUpdating);
    const std::size_t received = device.Received().size();

    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    // Delivers whatever is still queued for the dialog. Without it the box could look empty merely
    // because a line had not arrived yet.
    QCoreApplication::sendPostedEvents(&dialog);
    QCOMPARE(dialog.LogText(), std::string());
    QCOMPARE(dialog.session().engine.activeUpdate(), TargetApp);
    // An unchanged count shows that the second press sent nothing to the device.
    QCOMPARE(device.Received().size(), received);

    // The first update still owns the log: its end lands in the emptied box.
    QSignalSpy ended(&dialog, &CPellmarDlg::updateEnded);
    // The silent device would keep the update waiting, so unplugging it is what brings the update
    // to its end.
    device.Unplug();
    QVERIFY(ended.wait(kPatience));
    QCOMPARE(dialog.LogText(), std::string(log_line::kRemoved) + log_line::kAbort);
  }

  void closingDuringAnUpdateAbortsAndJoins_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("silent");
    // Four ways of closing times two device behaviours make eight rows. The silent device catches
    // the update while it waits for a reply, the answering one while data flows.
    for (const char* how : {"close box", "exit", "escape", "destroy"}) {
      QTest::addRow("%s, device silent", how) << QString::fromLatin1(how) << true;
      QTest::addRow("%s, device answering", how) << QString::fromLatin1(how) << false;
    }
  }

  void closingDuringAnUpdateAbortsAndJoins() {
    QFETCH(QString, how);
    QFETCH(bool, silent);
    QTemporaryDir images;
    // Long enough to be mid-stream for as long as the test needs.
    const std::string path = WriteImage(images, "big.bin", ImageBytes(4 << 20));
    { SettingsStore(kSettingsKeyPath).WriteString(kAppPathValue, path); }
    { SettingsStore(kSettingsKeyPath).WriteDword(kFirmwareValue, IDC_APP); }
    VirtualDeviceOptions options = DemoDeviceOptions();
    options.replyDelay = std::chrono::milliseconds(silent ? 0 : 1);
    if (silent) options.silentAfterChunk = 2;
    VirtualDevice device(options);
    auto dialog = std::make_unique<CPellmarDlg>(device);
    // Escape is sent to the widget with the focus, and there is none unless the window is active.
    ShowAndActivate(*dialog);

    QTest::mouseClick(dialog->GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    // Running, with lines and progress on their way to the window.
    QTRY_VERIFY_WITH_TIMEOUT(device.dataChunks() >= 2, kPatience);
    if (!silent) QTRY_VERIFY_WITH_TIMEOUT(dialog->m_progress->value() >= 2, kPatience);
    QCOMPARE(dialog->session().engine.activeUpdate(), TargetApp);

    if (how == "destroy") {
      // The destructor shuts the session down before any widget goes.
      dialog.reset();
      // Nothing is left to ask once the dialog is gone. This row passes if the destructor returns
      // with the update still running, neither hanging nor crashing.
      return;
    }
    if (how == "close box") dialog->close();
    if (how == "exit") dialog->findChild<QAction*>("ID_MENU_EXIT")->trigger();
    if (how == "escape") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    // The dialog has ended, and with it the update and its threads.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int{QDialog::Rejected});
    QCOMPARE(dialog->session().engine.activeUpdate(), TargetNone);
    const std::uint32_t chunks = device.dataChunks();
    // Lines posted before the end may still be queued after the dialog has closed, so the abort
    // line is waited for. That wait also gives a thread still running the time to send another
    // chunk, which the next comparison would notice.
    QTRY_VERIFY(dialog->LogText().ends_with(log_line::kAbort));
    QCOMPARE(device.dataChunks(), chunks);
    dialog.reset();
  }

 private:
  // Exists only between init and cleanup, so for the length of one data row.
  std::unique_ptr<SettingsSandbox> sandbox_;
};

// Creates the application object and runs the private slots as tests, pairing each with its _data
// slot.
QTEST_MAIN(UpdateWindowTest)
#include "update_window_test.moc"
