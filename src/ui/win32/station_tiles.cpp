/*
 * Computes where a station's port tiles go and paints one tile with GDI. GridFor picks columns and
 * rows for a given area, TilePlace turns that grid and an index into a rectangle, and DrawTile
 * fills such a rectangle with the tile's colours, words and progress bar. Nothing is kept between
 * calls: fonts and brushes are made for one drawing step and deleted after it.
 */
#include "ui/win32/station_tiles.h"

#include <algorithm>

namespace tzv {
namespace {

// A tile reads well at about 2.4 times as wide as high: the grid is chosen
// for the largest tile of that shape that fits.
constexpr double kTileShape = 2.4;

// The negative height asks for the height of the characters, not of the line cell around them. The
// caller owns the font and must delete it.
HFONT TileFont(int height, int weight) {
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     FF_SWISS | VARIABLE_PITCH, L"Arial");
}

// Selects a font for the scope of one drawing step.
class FontScope {
 public:
  // The members are initialised in the order they are declared, so font_ exists before
  // SelectObject takes it; keep that order.
  FontScope(HDC dc, int height, int weight)
      : dc_(dc), font_(TileFont(height, weight)), previous_(SelectObject(dc, font_)) {}
  ~FontScope() {
    // The old font goes back first: a font must not be deleted while a device context still has it
    // selected.
    SelectObject(dc_, previous_);
    DeleteObject(font_);
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ previous_;
};

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

void Fill(HDC dc, const RECT& place, COLORREF colour) {
  const HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &place, brush);
  DeleteObject(brush);
}

// A lighter or darker shade of `colour` for the progress bar on a tile.
COLORREF Shade(COLORREF colour, int towards, int percent) {
  // Moves a channel the given percent of the way to `towards`. For a channel of 191, 45 percent
  // towards 0 gives 191 - 85 = 106, and 70 percent towards 255 gives 191 + 44 = 235.
  const auto mix = [&](int channel) {
    return static_cast<BYTE>(channel + (towards - channel) * percent / 100);
  };
  return RGB(mix(GetRValue(colour)), mix(GetGValue(colour)), mix(GetBValue(colour)));
}

}  // namespace

// Tries the column counts in turn and keeps the one whose cells hold the largest 2.4:1 tile. Four
// tiles in 1000 x 600 score 142 in one column, about 204 in two, 135 in three and 100 in four. Two
// columns win with cells of 491 x 291, and the final limit cuts the height to 256.
TileGrid GridFor(std::size_t count, int width, int height) {
  TileGrid best;
  // The grid returned here is all zeros, which TilePlace answers with an empty rectangle.
  if (count == 0 || width <= kTileGap * 2 || height <= kTileGap * 2) return best;
  const int tiles = static_cast<int>(std::min<std::size_t>(count, 1024));
  double bestSize = -1;
  for (int columns = 1; columns <= tiles; ++columns) {
    // Rounded up, so that a last row partly filled counts: 5 tiles in 3 columns need 2 rows.
    const int rows = (tiles + columns - 1) / columns;
    // One gap comes off for the near edge; after that each column is a tile plus the gap that
    // follows it. TilePlace steps by the same sum.
    const int tileWidth = (width - kTileGap) / columns - kTileGap;
    const int tileHeight = (height - kTileGap) / rows - kTileGap;
    if (tileWidth <= 0 || tileHeight <= 0) break;
    // The height of the largest tile of the reading shape inside this cell.
    const double size = std::min(static_cast<double>(tileHeight), tileWidth / kTileShape);
    if (size > bestSize) {
      bestSize = size;
      best = {columns, rows, tileWidth, tileHeight};
    }
  }
  // A tile needs no more height than its shape asks: the rest is left as
  // space below the grid rather than stretching a few tiles tall.
  best.tileHeight =
      std::min(best.tileHeight, static_cast<int>(best.tileWidth / kTileShape * 1.25) + 1);
  return best;
}

// Index 3 in a two-column grid of 491 x 256 tiles is column 1, row 1, at 6 + 497 = 503 across and
// 6 + 262 = 268 down from the area's corner.
RECT TilePlace(const TileGrid& grid, const RECT& area, std::size_t index) {
  if (grid.columns <= 0) return RECT{area.left, area.top, area.left, area.top};
  const int column = static_cast<int>(index % static_cast<std::size_t>(grid.columns));
  const int row = static_cast<int>(index / static_cast<std::size_t>(grid.columns));
  RECT place;
  place.left = area.left + kTileGap + column * (grid.tileWidth + kTileGap);
  place.top = area.top + kTileGap + row * (grid.tileHeight + kTileGap);
  place.right = place.left + grid.tileWidth;
  place.bottom = place.top + grid.tileHeight;
  return place;
}

COLORREF TileFill(ui::TileTone tone) {
  switch (tone) {
    case ui::TileTone::Idle:
      return RGB(0xD6, 0xD6, 0xD6);
    case ui::TileTone::Busy:
      return RGB(0x1F, 0x5F, 0xBF);
    case ui::TileTone::Good:
      return RGB(0x1E, 0x8C, 0x3A);
    case ui::TileTone::Bad:
      return RGB(0xC6, 0x1E, 0x1E);
    case ui::TileTone::Attention:
      return RGB(0xF2, 0xB1, 0x1B);
  }
  // Reached only by a value outside the enumerators, which is given the idle grey.
  return RGB(0xD6, 0xD6, 0xD6);
}

COLORREF TileInk(ui::TileTone tone) {
  switch (tone) {
    case ui::TileTone::Busy:
    case ui::TileTone::Good:
    case ui::TileTone::Bad:
      return RGB(0xFF, 0xFF, 0xFF);
    case ui::TileTone::Idle:
    case ui::TileTone::Attention:
      break;
  }
  return RGB(0x10, 0x10, 0x10);
}

// Scales `most` by the measured width, then steps down. A text 200 wide at height 40 starts at 20
// for a width of 100. Heights of 6 and below are returned without a further measure.
int FittingFontHeight(HDC dc, const std::wstring& text, int width, int most) {
  int height = std::max(most, 1);
  // The width grows about linearly with the height: one measure, then a few
  // steps down for rounding.
  {
    FontScope font(dc, height, FW_BOLD);
    const int measured = TextWidth(dc, text);
    if (measured > width && measured > 0) {
      height = std::max(1, static_cast<int>(static_cast<long long>(height) * width / measured));
    }
  }
  while (height > 6) {
    FontScope font(dc, height, FW_BOLD);
    if (TextWidth(dc, text) <= width) break;
    --height;
  }
  return height;
}

void DrawTile(HDC dc, const RECT& place, const ui::Tile& tile) {
  const int width = place.right - place.left;
  const int height = place.bottom - place.top;
  if (width <= 0 || height <= 0) return;
  Fill(dc, place, TileFill(tile.tone));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, TileInk(tile.tone));
  const int margin = std::max(4, height / 16);
  RECT inside{place.left + margin, place.top + margin / 2, place.right - margin,
              place.bottom - margin / 2};
  const int insideWidth = inside.right - inside.left;

  // The port's name along the top, the big word in the middle, the sentence
  // below it, and the progress along the bottom while writing.
  const int portHeight = std::clamp(height / 6, 11, 28);
  {
    FontScope font(dc, portHeight, FW_BOLD);
    const std::wstring port = WideText(tile.port);
    RECT line{inside.left, inside.top, inside.right, inside.top + portHeight + 4};
    DrawTextW(dc, port.c_str(), static_cast<int>(port.size()), &line,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  // Zero outside Writing, which hands the bar's room to the sentence and skips the bar below.
  const int barHeight = tile.state == station::PortState::Writing ? std::max(4, height / 14) : 0;
  const int wordsHeight = std::clamp(height / 9, 11, 22);
  const int wordsTop = inside.bottom - barHeight - (wordsHeight + 2) * 2 - 2;
  const int wordTop = inside.top + portHeight + 4;
  const std::wstring word = WideText(tile.word);
  const int wordMost = std::max(8, std::min(wordsTop - wordTop, height * 2 / 5));
  {
    FontScope font(dc, FittingFontHeight(dc, word, insideWidth, wordMost), FW_BOLD);
    RECT line{inside.left, wordTop, inside.right, wordsTop};
    DrawTextW(dc, word.c_str(), static_cast<int>(word.size()), &line,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  {
    FontScope font(dc, wordsHeight, FW_NORMAL);
    const std::wstring words = WideText(tile.words);
    RECT lines{inside.left, wordsTop, inside.right, inside.bottom - barHeight - 2};
    DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &lines,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS | DT_EDITCONTROL);
  }
  if (barHeight > 0) {
    const RECT track{place.left + margin, place.bottom - margin / 2 - barHeight,
                     place.right - margin, place.bottom - margin / 2};
    Fill(dc, track, Shade(TileFill(tile.tone), 0, 45));
    RECT done = track;
    done.right = track.left + (track.right - track.left) *
                                  static_cast<int>(std::min<std::uint32_t>(tile.percent, 100)) /
                                  100;
    Fill(dc, done, Shade(TileFill(tile.tone), 255, 70));
  }
}

// The strict UTF-8 flag makes the first measure fail on malformed bytes, and the ANSI code page is
// tried then. Empty text returns early because the conversion rejects a length of zero.
std::wstring WideText(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  UINT codePage = CP_UTF8;
  int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    codePage = CP_ACP;
    length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  }
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(), size,
                      wide.data(), length);
  return wide;
}

std::string TileText(const ui::Tile& tile) {
  return tile.port + ": " + tile.word + ": " + tile.words;
}

}  // namespace tzv
