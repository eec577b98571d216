// The Qt window with the real Linux backend against the USB HID gadget, run
// in the test guest by hardware_cases.sh: the gadget unplugs after its third
// data chunk and comes back; the window names the removal, finds the device
// again through udev's notices and writes it through "Upgrade".
// Environment: TZV_HARDWARE_SAVED, the file the gadget saves the image to.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "link/linux/linux_hid_backend.h"
#include "ui/qt/pellmar_dlg.h"
#include "ui/resource_ids.h"
#include "window_test_support.h"

using namespace tzv;
using namespace tzv::test;

class HardwareWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void updateRemovalAndReturn() {
    const char* saved = std::getenv("TZV_HARDWARE_SAVED");
    if (!saved) QSKIP("runs in the test guest, against tzv-gadget-device");
    SettingsSandbox sandbox;
    QTemporaryDir images;
    const std::vector<std::uint8_t> image = ImageBytes(3000);
    const std::string path = WriteImage(images, "app.bin", image);
    { SettingsStore(kSettingsKeyPath).WriteString(kAppPathValue, path); }
    { SettingsStore(kSettingsKeyPath).WriteDword(kFirmwareValue, IDC_APP); }

    const std::unique_ptr<HidBackend> backend = MakeLinuxHidBackend();
    CPellmarDlg dialog(*backend);
    QSignalSpy ended(&dialog, &CPellmarDlg::updateEnded);

    // The gadget leaves after the third chunk: the removal, at once.
    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QVERIFY(ended.wait(30'000));
    QCOMPARE(ended.at(0).at(1).toBool(), false);
    const std::string log = dialog.LogText();
    QVERIFY2(log.ends_with(std::string(log_line::kRemoved) + log_line::kAbort), log.c_str());
    QVERIFY(!dialog.session().link.connected());

    // It comes back at the same node: udev's arrival notice makes the window
    // open it again, before any "Upgrade".
    QTRY_VERIFY_WITH_TIMEOUT(dialog.session().link.connected(), 20'000);
    QTest::mouseClick(dialog.GetDlgItem(IDC_UPGRADE), Qt::LeftButton);
    QVERIFY(ended.wait(30'000));
    QCOMPARE(ended.at(1).at(1).toBool(), true);
    QVERIFY2(dialog.LogText().ends_with(log_line::kSuccess), dialog.LogText().c_str());

    std::ifstream file(saved, std::ios::binary);
    const std::vector<std::uint8_t> received{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint8_t> padded = image;
    padded.resize(BlockCountFor(image.size()) * kBlockSize, 0xFF);
    QCOMPARE(received, padded);
  }
};

QTEST_MAIN(HardwareWindowTest)
#include "hardware_window_test.moc"
