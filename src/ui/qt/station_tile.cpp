#include "ui/qt/station_tile.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace tzv {
namespace {

constexpr int kSmallestText = 9;
constexpr int kSmallestWord = 12;

QFont FontOf(int pixels, bool bold) {
  QFont font;
  font.setPixelSize(std::max(1, pixels));
  font.setBold(bold);
  return font;
}

// The largest font from `largest` down whose one line fits `width`.
QFont LineFont(const QString& text, int largest, int smallest, int width, bool bold) {
  for (int pixels = largest; pixels > smallest; --pixels) {
    const QFont font = FontOf(pixels, bold);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) return font;
  }
  return FontOf(smallest, bold);
}

// `text` in lines of at most `width`, broken at spaces only; empty when a
// word alone is wider.
QStringList LinesOf(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (metrics.horizontalAdvance(word) > width) return {};
    const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (metrics.horizontalAdvance(longer) <= width) {
      line = longer;
    } else {
      lines << line;
      line = word;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

// The largest font from `largest` down in whose lines `text` fits `room`.
QFont WrappedFont(const QString& text, int largest, QRect room, QStringList& lines) {
  for (int pixels = largest; pixels >= kSmallestText; --pixels) {
    const QFont font = FontOf(pixels, false);
    const QFontMetrics metrics(font);
    lines = LinesOf(text, metrics, room.width());
    if (!lines.isEmpty() && lines.size() * metrics.lineSpacing() <= room.height()) return font;
  }
  // Too long for the tile at any size: the tooltip holds the whole of it.
  const QFont font = FontOf(kSmallestText, false);
  lines = QStringList{QFontMetrics(font).elidedText(text, Qt::ElideRight, room.width())};
  return font;
}

}  // namespace

TileColours ColoursOf(ui::TileTone tone) {
  switch (tone) {
    case ui::TileTone::Idle:
      return {QColor(0xD6, 0xD6, 0xD6), Qt::black};
    case ui::TileTone::Busy:
      return {QColor(0x1E, 0x5A, 0xA8), Qt::white};
    case ui::TileTone::Good:
      return {QColor(0x1B, 0x7A, 0x2E), Qt::white};
    case ui::TileTone::Bad:
      return {QColor(0xB3, 0x1B, 0x1B), Qt::white};
    case ui::TileTone::Attention:
      return {QColor(0xF2, 0xA9, 0x00), Qt::black};
  }
  return {Qt::lightGray, Qt::black};
}

StationTile::StationTile(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void StationTile::SetTile(const ui::Tile& tile) {
  if (tile.port == tile_.port && tile.word == tile_.word && tile.words == tile_.words &&
      tile.tone == tile_.tone && tile.percent == tile_.percent)
    return;
  tile_ = tile;
  const QString words = QString::fromStdString(tile.words);
  setToolTip(words);
  setAccessibleName(QString::fromStdString(tile.port + ": " + tile.word));
  setAccessibleDescription(words);
  update();
}

TileFaces StationTile::FacesFor(QSize size) const {
  TileFaces faces;
  const int height = size.height();
  const int pad = std::clamp(height / 16, 3, 12);
  const QRect inner(pad, pad, std::max(1, size.width() - 2 * pad), std::max(1, height - 2 * pad));
  const int width = inner.width();

  faces.portFont =
      LineFont(QString::fromStdString(tile_.port),
               std::clamp(height * 15 / 100, kSmallestText + 2, 30), kSmallestText, width, true);
  const int portHeight = QFontMetrics(faces.portFont).height();
  faces.portRect = QRect(inner.left(), inner.top(), width, portHeight);

  int bottom = inner.bottom() + 1;
  if (tile_.tone == ui::TileTone::Busy) {
    const int bar = std::clamp(height / 14, 4, 14);
    faces.barRect = QRect(inner.left(), bottom - bar, width, bar);
    bottom -= bar + pad / 2;
  }
  const int top = faces.portRect.bottom() + 1;
  const int room = std::max(1, bottom - top);
  // The word takes the upper part of what is left, the sentence the rest.
  const int wordHeight = std::max(1, room * 45 / 100);
  faces.wordFont =
      LineFont(QString::fromStdString(tile_.word),
               std::max(kSmallestWord + 1, wordHeight * 85 / 100), kSmallestWord, width, true);
  faces.wordRect = QRect(inner.left(), top, width, wordHeight);
  faces.wordsRect = QRect(inner.left(), top + wordHeight, width, std::max(1, room - wordHeight));
  faces.wordsFont = WrappedFont(QString::fromStdString(tile_.words),
                                std::clamp(height * 12 / 100, kSmallestText + 1, 26),
                                faces.wordsRect, faces.wordsLines);
  return faces;
}

void StationTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TileColours colours = ColoursOf(tile_.tone);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colours.back);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

  const TileFaces faces = FacesFor(size());
  painter.setPen(colours.text);
  painter.setFont(faces.portFont);
  painter.drawText(
      faces.portRect, Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetrics(faces.portFont)
          .elidedText(QString::fromStdString(tile_.port), Qt::ElideMiddle, faces.portRect.width()));
  painter.setFont(faces.wordFont);
  painter.drawText(faces.wordRect, Qt::AlignCenter, QString::fromStdString(tile_.word));
  painter.setFont(faces.wordsFont);
  painter.drawText(faces.wordsRect, Qt::AlignHCenter | Qt::AlignTop,
                   faces.wordsLines.join(QLatin1Char('\n')));
  if (!faces.barRect.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.back.darker(160));
    painter.drawRect(faces.barRect);
    QRect done = faces.barRect;
    done.setWidth(faces.barRect.width() * static_cast<int>(std::min(tile_.percent, 100u)) / 100);
    painter.setBrush(colours.text);
    painter.drawRect(done);
  }
}

}  // namespace tzv
