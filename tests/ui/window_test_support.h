// What the window tests share: a settings folder of their own, images on disk
// and typed access to the window's controls.
#pragma once

#include <QByteArray>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "settings/settings_key.h"
#include "settings/settings_store.h"
#include "ui/qt/pellmar_dlg.h"

namespace tzv::test {

// Points XDG_CONFIG_HOME at a fresh folder for as long as it lives, so that
// every test starts without settings.
class SettingsSandbox {
 public:
  SettingsSandbox() : previous_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()));
  }
  ~SettingsSandbox() { qputenv("XDG_CONFIG_HOME", previous_); }
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
};

// Stores a value of any type, as another program could have left it.
inline void StoreRaw(const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data,
                     const char* keyPath = kSettingsKeyPath) {
  const auto key = OpenUserKey(keyPath);
  QVERIFY(key != nullptr);
  QVERIFY(key->Set(name, type, data));
}

// An image of `size` bytes whose contents show any misplaced byte.
inline std::vector<std::uint8_t> ImageBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

inline std::string WriteImage(const QTemporaryDir& dir, const char* name,
                              const std::vector<std::uint8_t>& bytes) {
  const std::string path = QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

template <typename Control>
Control* Item(const CPellmarDlg& dialog, int id) {
  auto* control = qobject_cast<Control*>(dialog.GetDlgItem(id));
  if (!control) qFatal("control %d is missing or of another kind", id);
  return control;
}

// A left click that goes through the window system, so that a modal dialog
// over `widget`'s window blocks it as it blocks the operator's.
inline void ClickThroughWindow(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, widget->rect().center());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

// Every static that holds one line shows its whole text on that line, in a
// font that fits its rectangle.
inline void VerifyLabelsShowTheirWholeText(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    if (metrics.lineSpacing() * 2 <= room.height()) continue;
    const QByteArray what =
        label->text().toUtf8() + " in " + QFontInfo(label->font()).family().toUtf8();
    QVERIFY2(!label->wordWrap(), what.constData());
    QVERIFY2(metrics.horizontalAdvance(label->text()) <= room.width(), what.constData());
    QVERIFY2(metrics.height() <= room.height(), what.constData());
  }
}

inline void ShowAndActivate(QWidget& window) {
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace tzv::test
