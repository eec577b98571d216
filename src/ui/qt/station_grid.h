// How the station window lays its ports' tiles out: a grid that fills the
// room it is given, its tiles as large as the count allows, never scrolled.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

#include "ui/station_view.h"

namespace tzv {

class StationTile;

struct GridShape {
  int columns = 1;
  int rows = 1;
};

// The shape whose tiles are the largest for `count` tiles in `room`: a tile
// holds a sentence, so one about twice as wide as tall reads best.
GridShape ShapeFor(int count, QSize room, int gap);

// The cells of `count` tiles in `room`, row by row, `gap` pixels apart.
std::vector<QRect> CellsFor(int count, QRect room, int gap);

// The tiles of the ports, one for each port as it appears.
class TileGrid : public QWidget {
 public:
  explicit TileGrid(QWidget* parent = nullptr);

  // One tile per entry, in order; tiles are added or dropped to match.
  void SetTiles(const std::vector<ui::Tile>& tiles);
  std::vector<StationTile*> tiles() const { return tiles_; }
  // What the empty grid says: what the operator does next.
  void SetHint(const QString& hint);
  QString hint() const { return hint_; }

  QSize minimumSizeHint() const override { return {160, 80}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Place();

  std::vector<StationTile*> tiles_;
  QString hint_;
};

}  // namespace tzv
