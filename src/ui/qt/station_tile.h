// One port's tile in the station window: its name, what its board is doing in
// one big word and in a sentence, in the colour of what the operator is to
// do, readable from a metre away at any size the grid gives it.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include "ui/station_view.h"

namespace tzv {

struct TileColours {
  QColor back;
  QColor text;
};
TileColours ColoursOf(ui::TileTone tone);

// Where a tile of a given size puts its texts, and in which fonts: each
// text fits its rectangle (the sentence wrapped), as large as it can be.
struct TileFaces {
  QFont portFont;
  QRect portRect;
  QFont wordFont;
  QRect wordRect;
  QFont wordsFont;
  QRect wordsRect;
  // The sentence's lines, broken at spaces only: a serial is never split.
  QStringList wordsLines;
  QRect barRect;  // empty unless a board is being written
};

class StationTile : public QWidget {
 public:
  explicit StationTile(QWidget* parent = nullptr);

  void SetTile(const ui::Tile& tile);
  const ui::Tile& tile() const { return tile_; }
  TileFaces FacesFor(QSize size) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Tile tile_;
};

}  // namespace tzv
