#include "ui/qt/station_grid.h"

#include <QPainter>
#include <algorithm>

#include "ui/qt/station_tile.h"

namespace tzv {
namespace {

// Wider than this a tile gains nothing: its text is as tall as its height allows.
constexpr double kBestAspect = 2.0;
constexpr int kGap = 6;

}  // namespace

GridShape ShapeFor(int count, QSize room, int gap) {
  GridShape best;
  if (count <= 1) return best;
  double bestSize = -1;
  for (int columns = 1; columns <= count; ++columns) {
    const int rows = (count + columns - 1) / columns;
    // A column more that leaves the same rows only makes the tiles narrower.
    if (columns > 1 && (count + columns - 2) / (columns - 1) == rows) continue;
    const double width = (room.width() - gap * (columns - 1)) / static_cast<double>(columns);
    const double height = (room.height() - gap * (rows - 1)) / static_cast<double>(rows);
    const double size = std::min(width, height * kBestAspect);
    if (size > bestSize) {
      bestSize = size;
      best = {columns, rows};
    }
  }
  return best;
}

std::vector<QRect> CellsFor(int count, QRect room, int gap) {
  std::vector<QRect> cells;
  if (count <= 0) return cells;
  const GridShape shape = ShapeFor(count, room.size(), gap);
  const int width = std::max(1, (room.width() - gap * (shape.columns - 1)) / shape.columns);
  const int height = std::max(1, (room.height() - gap * (shape.rows - 1)) / shape.rows);
  for (int i = 0; i < count; ++i) {
    const int column = i % shape.columns;
    const int row = i / shape.columns;
    cells.emplace_back(room.left() + column * (width + gap), room.top() + row * (height + gap),
                       width, height);
  }
  return cells;
}

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tiles"));
}

void TileGrid::SetTiles(const std::vector<ui::Tile>& tiles) {
  const bool reshaped = tiles.size() != tiles_.size();
  while (tiles_.size() > tiles.size()) {
    delete tiles_.back();
    tiles_.pop_back();
  }
  while (tiles_.size() < tiles.size()) {
    auto* tile = new StationTile(this);
    tile->show();
    tiles_.push_back(tile);
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->SetTile(tiles[i]);
  if (reshaped) {
    Place();
    update();  // the hint goes, or comes back
  }
}

void TileGrid::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  update();
}

void TileGrid::paintEvent(QPaintEvent*) {
  if (!tiles_.empty() || hint_.isEmpty()) return;
  QPainter painter(this);
  QFont font = painter.font();
  font.setPixelSize(std::clamp(height() / 14, 14, 32));
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
  painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, hint_);
}

void TileGrid::resizeEvent(QResizeEvent*) {
  Place();
}

void TileGrid::Place() {
  const std::vector<QRect> cells = CellsFor(static_cast<int>(tiles_.size()), rect(), kGap);
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setGeometry(cells[i]);
}

}  // namespace tzv
