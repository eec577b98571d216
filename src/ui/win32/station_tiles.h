// The station window's tiles: where each port's tile goes (a grid whose
// tiles shrink as ports are added, never scrolled) and how one is drawn with
// GDI, its colour and its big word readable from a metre away.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ui/station_view.h"

namespace tzv {

// The gap between tiles and around them, in pixels.
inline constexpr int kTileGap = 6;

struct TileGrid {
  int columns = 0;
  int rows = 0;
  int tileWidth = 0;
  int tileHeight = 0;
};

// The grid of `count` tiles in an area of width x height: the column count
// that gives the largest tiles, wider than high (a port name, a big word and
// a sentence are read across).
TileGrid GridFor(std::size_t count, int width, int height);

// Tile `index`'s place in the area at `area`, row after row.
RECT TilePlace(const TileGrid& grid, const RECT& area, std::size_t index);

// The tile's colours: its fill and the ink that reads on it.
COLORREF TileFill(ui::TileTone tone);
COLORREF TileInk(ui::TileTone tone);

// The largest font height (pixels, up to `most`) at which `text` fits in
// `width` with the tile font.
int FittingFontHeight(HDC dc, const std::wstring& text, int width, int most);

// Draws the tile into `place` on `dc`.
void DrawTile(HDC dc, const RECT& place, const ui::Tile& tile);

// UTF-8 text as the system's wide text; text that is not UTF-8 is taken in
// the ANSI code page (a path from the command line).
std::wstring WideText(const std::string& text);

// The tile as one line of words, which its window carries as its text:
// "sim-1: PASSED: passed SIM-S00001 in 2.1 s: unplug it".
std::string TileText(const ui::Tile& tile);

}  // namespace tzv
