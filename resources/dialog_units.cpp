#include "resources/dialog_units.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <algorithm>

namespace tolva {

namespace {

// The letters whose mean width is a font's average character width for dialog units.
constexpr char kAverageSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAverageSampleLength = 52;

// How far a static text may shrink to fit its rectangle, and in which steps (points).
constexpr qreal kSmallestLabelScale = 0.75;
constexpr qreal kLabelScaleStep = 0.25;

int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator + denominator / 2) / denominator;
}

}  // namespace

QFont DialogFont() {
    QFont font;
    font.setFamilies({QString::fromUtf8(kDialogFontFace), QString::fromUtf8(kDialogFallbackFace),
                      QStringLiteral("sans-serif")});
    font.setPointSize(kDialogFontPoints);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int sampleWidth = metrics.horizontalAdvance(QString::fromLatin1(kAverageSample));
    baseX_ = (sampleWidth + kAverageSampleLength / 2) / kAverageSampleLength;
    baseY_ = metrics.height();
}

int DialogUnits::X(int units) const {
    return MulDiv(units, baseX_, 4);
}

int DialogUnits::Y(int units) const {
    return MulDiv(units, baseY_, 8);
}

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
    return QRect(X(x), Y(y), X(cx), Y(cy));
}

QSize DialogUnits::Size(int cx, int cy) const {
    return QSize(X(cx), Y(cy));
}

DialogUnits ApplyDialogTemplate(QDialog& dialog, const QString& title, int cx, int cy) {
    dialog.setFont(DialogFont());
    dialog.setWindowTitle(title);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const DialogUnits units(dialog.font());
    dialog.setFixedSize(units.Size(cx, cy));
    return units;
}

void PlaceItem(QWidget* item, const DialogUnits& units, int x, int y, int cx, int cy) {
    item->setGeometry(units.Rect(x, y, cx, cy));
}

void PlaceLabel(QLabel* label, const DialogUnits& units, int x, int y, int cx, int cy,
                int roomRight) {
    QRect rect = units.Rect(x, y, cx, cy);
    const int room = std::max(rect.width(), units.X(roomRight) - rect.x());
    const int needed = label->sizeHint().width();
    if (needed > room) {
        // Only a text that the free room cannot hold at the dialog's size is set smaller.
        QFont font = label->font();
        const qreal smallest = font.pointSizeF() * kSmallestLabelScale;
        const int margin = needed - QFontMetrics(font).horizontalAdvance(label->text());
        while (QFontMetrics(font).horizontalAdvance(label->text()) + margin > room &&
               font.pointSizeF() - kLabelScaleStep >= smallest) {
            font.setPointSizeF(font.pointSizeF() - kLabelScaleStep);
        }
        label->setFont(font);
    }
    rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
    label->setGeometry(rect);
}

}  // namespace tolva
