#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace tolva {

// The font every dialog template asks for, at 9 points. It is not installed on Linux, so a
// Japanese sans-serif face stands in for it.
inline constexpr char kDialogFontFace[] = "ＭＳ Ｐゴシック";
inline constexpr char kDialogFallbackFace[] = "Noto Sans CJK JP";
inline constexpr int kDialogFontPoints = 9;

QFont DialogFont();

// Converts dialog units to pixels for one font: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its character height.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int cx, int cy) const;
    QSize Size(int cx, int cy) const;
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

  private:
    int baseX_;
    int baseY_;
};

// Gives a dialog its template's font, title and fixed client size (a modal frame with caption
// and system menu) and returns the converter for placing its items.
DialogUnits ApplyDialogTemplate(QDialog& dialog, const QString& title, int cx, int cy);

// Places one item of a template at its rectangle in dialog units.
void PlaceItem(QWidget* item, const DialogUnits& units, int x, int y, int cx, int cy);

// Places a static text like PlaceItem. The stand-in font is wider than the one the templates
// were drawn for, so a text that does not fit its rectangle first takes the free room to its
// right, up to `roomRight` (in dialog units: the next item on its row, or the edge of the frame
// that holds it). Only a text that this room cannot hold is set smaller (down to three
// quarters of the dialog's size) and, if it still does not fit, the rectangle is widened beyond
// the room: no text is cut off.
void PlaceLabel(QLabel* label, const DialogUnits& units, int x, int y, int cx, int cy,
                int roomRight);

}  // namespace tolva
