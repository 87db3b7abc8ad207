#include "configurator/domains/state_marks.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <memory>

namespace tolva {

namespace {

// The marks are drawn on a grid of this many units, whatever the size.
constexpr qreal kGrid = 16.0;

QColor Green() {
    return {0x2e, 0x9d, 0x3a};
}
QColor Grey() {
    return {0x80, 0x80, 0x80};
}
QColor Orange() {
    return {0xe8, 0x8a, 0x00};
}
QColor Red() {
    return {0xd3, 0x2f, 0x2f};
}
QColor Blue() {
    return {0x1e, 0x6f, 0xd0};
}

void Disc(QPainter& p, const QColor& color) {
    p.setPen(QPen(color.darker(130), 1.0));
    p.setBrush(color);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void WhiteStroke(QPainter& p, qreal width) {
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

// Draws the condition's sign on the 16-unit grid.
void DrawMark(QPainter& p, EntryCondition condition) {
    switch (condition) {
        case EntryCondition::kRegistered:
            Disc(p, Green());
            WhiteStroke(p, 2.0);
            p.drawPolyline(QPolygonF({{4.5, 8.3}, {7.0, 10.8}, {11.5, 5.5}}));
            break;
        case EntryCondition::kNeverRegistered:
            p.setPen(QPen(Grey(), 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            break;
        case EntryCondition::kFailed: {
            QPainterPath triangle;
            triangle.moveTo(8, 1.0);
            triangle.lineTo(15.2, 14.5);
            triangle.lineTo(0.8, 14.5);
            triangle.closeSubpath();
            p.setPen(QPen(Orange().darker(130), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Orange());
            p.drawPath(triangle);
            WhiteStroke(p, 2.0);
            p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
            p.drawPoint(QPointF(8, 12.3));
            break;
        }
        case EntryCondition::kRefused:
            Disc(p, Red());
            WhiteStroke(p, 2.5);
            p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
            break;
        case EntryCondition::kPaused:
            Disc(p, Blue());
            WhiteStroke(p, 2.0);
            p.drawLine(QPointF(6.3, 5), QPointF(6.3, 11));
            p.drawLine(QPointF(9.7, 5), QPointF(9.7, 11));
            break;
        case EntryCondition::kChangedSinceRefusal:
        case EntryCondition::kChangedSinceRegistration: {
            // A ring with an arrow, blue after a refusal, green after a registration.
            const QColor colour =
                condition == EntryCondition::kChangedSinceRefusal ? Blue() : Green();
            p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 290 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPolygon(QPolygonF({{6.0, 0.5}, {10.5, 2.8}, {6.0, 5.5}}));
            break;
        }
        case EntryCondition::kDisabled:
            // A ring crossed out: apart from the refusal's bar by its shape, not its colour alone.
            p.setPen(QPen(Grey(), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            p.drawLine(QPointF(4.4, 11.6), QPointF(11.6, 4.4));
            break;
        case EntryCondition::kUnreadable: {
            Disc(p, Grey());
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 0, kGrid, kGrid), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
    }
}

// Paints the mark at whatever size and device pixel ratio the view asks.
class MarkEngine : public QIconEngine {
  public:
    explicit MarkEngine(EntryCondition condition) : condition_(condition) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State /*state*/) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal side = qMin(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / kGrid, side / kGrid);
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.5);
        }
        DrawMark(*painter, condition_);
        painter->restore();
    }

    // The size asked is in device pixels: the mark fills it, drawn for that many pixels.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        image.setDevicePixelRatio(scale);
        return image;
    }

    QIconEngine* clone() const override { return new MarkEngine(condition_); }
    QString key() const override { return QStringLiteral("tolva-mark"); }

  private:
    EntryCondition condition_;
};

}  // namespace

const QIcon& MarkIcon(EntryCondition condition) {
    static const std::array<QIcon, kEntryConditionCount> kMarks = [] {
        std::array<QIcon, kEntryConditionCount> marks;
        for (int i = 0; i < kEntryConditionCount; ++i) {
            // QIcon owns its engine.
            marks[i] =
                QIcon(std::make_unique<MarkEngine>(static_cast<EntryCondition>(i)).release());
        }
        return marks;
    }();
    return kMarks[static_cast<std::size_t>(condition)];
}

}  // namespace tolva
