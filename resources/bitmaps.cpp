#include "resources/bitmaps.h"

#include <QBitmap>
#include <QPainter>

#include "resources/resource_ids.h"

namespace tolva {

namespace {

const QColor kCase(192, 192, 192);
const QColor kOutline(0, 0, 0);
const QColor kBlueScreen(0, 0, 255);
const QColor kCyanScreen(0, 255, 255);
const QColor kPurpleScreen(128, 0, 128);
const QColor kCable(0, 0, 0);

// A monitor (with its screen colour) standing on a low case, drawn in a box of 8 x 9 pixels
// at the given corner.
void DrawSmallComputer(QPainter& painter, int left, int top, const QColor& screen) {
    painter.setPen(kOutline);
    painter.setBrush(kCase);
    painter.drawRect(left, top, 7, 5);
    painter.fillRect(left + 1, top + 1, 6, 4, screen);
    painter.drawRect(left, top + 7, 7, 1);
    painter.drawLine(left + 3, top + 6, left + 4, top + 6);
}

QPixmap DrawComputer() {
    QPixmap pixmap(kTreeImageSize, kTreeImageSize);
    pixmap.fill(kBitmapMaskColour);
    QPainter painter(&pixmap);
    painter.setPen(kOutline);
    painter.setBrush(kCase);
    painter.drawRect(1, 2, 9, 8);  // monitor
    painter.fillRect(2, 3, 8, 7, kBlueScreen);
    painter.drawRect(3, 11, 5, 1);   // foot
    painter.drawRect(11, 1, 3, 13);  // tower
    painter.drawLine(12, 4, 13, 4);
    painter.drawLine(12, 6, 13, 6);
    painter.drawRect(1, 13, 9, 1);  // keyboard
    return pixmap;
}

QPixmap DrawNetwork(const QColor& screen) {
    QPixmap pixmap(kTreeImageSize, kTreeImageSize);
    pixmap.fill(kBitmapMaskColour);
    QPainter painter(&pixmap);
    DrawSmallComputer(painter, 0, 0, screen);
    DrawSmallComputer(painter, 8, 6, screen);
    painter.setPen(kCable);
    painter.drawLine(3, 9, 3, 14);  // cable from the first computer ...
    painter.drawLine(3, 14, 11, 14);
    painter.drawLine(11, 14, 11, 15);  // ... to the second one's foot
    return pixmap;
}

QPixmap DrawLargeComputer() {
    const QPixmap small = DrawComputer();
    QPixmap large = small.scaled(32, 32);
    large.setMask(large.createMaskFromColor(kBitmapMaskColour, Qt::MaskInColor));
    return large;
}

}  // namespace

QPixmap LoadBitmap(int id) {
    switch (id) {
        case IDB_COMPUTER:
            return DrawComputer();
        case IDB_NETWORK:
            return DrawNetwork(kCyanScreen);
        case IDB_NETWORK_PURPLE:
            return DrawNetwork(kPurpleScreen);
        default:
            return QPixmap();
    }
}

QPixmap LoadMaskedBitmap(int id) {
    QPixmap pixmap = LoadBitmap(id);
    if (!pixmap.isNull()) {
        pixmap.setMask(pixmap.createMaskFromColor(kBitmapMaskColour, Qt::MaskInColor));
    }
    return pixmap;
}

QIcon ApplicationIcon() {
    QIcon icon;
    icon.addPixmap(DrawLargeComputer());
    icon.addPixmap(LoadMaskedBitmap(IDB_COMPUTER));
    return icon;
}

}  // namespace tolva
