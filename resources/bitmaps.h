#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tolva {

// Side of the tree's images, and the colour their masks cut out.
inline constexpr int kTreeImageSize = 16;
inline const QColor kBitmapMaskColour(128, 0, 0);

// Draws bitmap 132 (a computer, blue screen), 133 (two networked computers, cyan screens) or
// 136 (the same, purple screens) as a 16 x 16 image with the mask colour as background. Any
// other id gives a null pixmap.
QPixmap LoadBitmap(int id);

// The same bitmap with its mask colour made transparent, as an image list holds it.
QPixmap LoadMaskedBitmap(int id);

// Icon 128, the application's icon, in 32 x 32 and 16 x 16.
QIcon ApplicationIcon();

}  // namespace tolva
