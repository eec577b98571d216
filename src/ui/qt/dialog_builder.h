// Builds the controls of a dialog template as Qt widgets, placed and sized as
// Windows places them when it creates a dialog from the template.
#pragma once

#include <QFont>
#include <QSize>
#include <QWidget>
#include <vector>

#include "ui/dialog_template.h"

class QButtonGroup;
class QLabel;

namespace tzv {

// Every control widget carries its id in this property.
inline constexpr const char* kControlIdProperty = "controlId";

// The template's font on this system: its face where it exists, else a
// metric-compatible sans (Liberation Sans), at the template's point size.
QFont DialogFont(const DialogTemplate& dialog);

// Dialog base units of `font`, measured as the system measures them.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A font whose cell height (ascent plus descent) is at most `cellHeight`
// pixels and as close to it as the font allows: what a positive height asks
// of the system's CreateFont.
QFont FontWithCellHeight(const QStringList& families, int cellHeight);

// A static whose rectangle holds a single line of its font shows its whole
// text on that line: it never wraps, and where the text is wider (or the font
// taller) than the rectangle, as with a font wider than the template's, the
// font is made smaller until the text fits. Call it again after a new font.
void FitSingleLineLabel(QLabel* label);

// `rect` (logical pixels) moved to the nearest edges that fall on whole
// device pixels at `devicePixelRatio`. At a ratio such as 1.5 an edge on an
// odd logical pixel lies between two device pixels, and the border drawn
// there is lost; at whole ratios nothing moves.
PixelRect SnapToDevicePixels(const PixelRect& rect, qreal devicePixelRatio);
// One edge: the nearest logical pixel on a whole device pixel, not below
// `value`.
int SnapUpToDevicePixel(int value, qreal devicePixelRatio);

// The shown size of an SS_ICON picture: the system's icon size.
inline constexpr int kSystemIconSize = 32;

struct BuiltControl {
  const DialogControl* control;
  QWidget* widget;
};

struct BuiltDialog {
  QSize clientSize;
  std::vector<BuiltControl> controls;      // template order
  std::vector<QButtonGroup*> radioGroups;  // one per WS_GROUP group of radio buttons

  QWidget* Find(int id) const;
};

// Creates the controls of `dialog` as children of `client`, which takes the
// template's font and client size. Control ids become object names and the
// `controlId` property; z-order, focus policies and tab order follow the
// template; auto radio buttons are made exclusive per group.
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* client);

}  // namespace tzv
