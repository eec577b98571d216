#include "ui/qt/art.h"

#include <QPixmap>
#include <mutex>

// Registers the resources compiled from res/tzv_art.qrc; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void RegisterArt() {
  Q_INIT_RESOURCE(tzv_art);
}

namespace tzv {
namespace {

void EnsureArt() {
  static std::once_flag once;
  std::call_once(once, RegisterArt);
}

}  // namespace

QIcon AppIcon() {
  EnsureArt();
  return QIcon(QStringLiteral(":/art/icon127.png"));
}

QImage LogoBitmap() {
  EnsureArt();
  return QImage(QStringLiteral(":/art/logo134.bmp"));
}

QImage LogoForDrawing() {
  const QImage bitmap = LogoBitmap();
  if (bitmap.isNull()) return {};
  QImage logo =
      bitmap.copy(QRect(QPoint(0, 0), kLogoDrawnSize)).convertToFormat(QImage::Format_ARGB32);
  // Only pure white is transparent; every other colour is drawn as it is.
  for (int y = 0; y < logo.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(logo.scanLine(y));
    for (int x = 0; x < logo.width(); ++x) {
      if ((line[x] & 0x00FFFFFF) == 0x00FFFFFF) line[x] = qRgba(255, 255, 255, 0);
    }
  }
  return logo;
}

}  // namespace tzv
