// The program's art, embedded as Qt resources: icon 127 and logo bitmap 134.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QSize>

namespace tzv {

// The part of bitmap 134 that is drawn, and where in the client area.
inline constexpr QPoint kLogoPosition{7, 5};
inline constexpr QSize kLogoDrawnSize{186, 45};

// Icon 127: one 64 x 64 image.
QIcon AppIcon();

// Bitmap 134 as stored (191 x 56, 8-bit palette); null when it cannot be loaded.
QImage LogoBitmap();

// The drawn part of the logo with white made transparent, as TransparentBlt
// with RGB(255, 255, 255) draws it; null when the bitmap cannot be loaded.
QImage LogoForDrawing();

}  // namespace tzv
