#include "configurator/shell/history_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cmath>

using tolva::AddressFamily;
using tolva::HistoryEvent;
using tolva::PassResult;

namespace {

// Room around and between the parts of the chart, in pixels at scale 1 (the font sets the rest).
constexpr int kPad = 6;
constexpr int kLegendGap = 14;
constexpr int kMinimumWidth = 320;
constexpr int kMinimumHeight = 150;
constexpr int kPreferredWidth = 560;
constexpr int kPreferredHeight = 230;
// The smallest room a day label takes, beyond its text.
constexpr int kDayLabelGap = 8;

constexpr std::array<PassResult, tolva::kPassResultCount> kResults = {
    PassResult::kSuccess, PassResult::kFailure, PassResult::kRefused, PassResult::kPaused,
    PassResult::kSkipped};

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString FamilyText(AddressFamily family) {
    return family == AddressFamily::kIPv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

// The row of a band that an address takes: the place it first came in.
int RowOf(CHistoryChart::Band& band, const QByteArray& address) {
    const qsizetype row = band.rows.indexOf(address);
    if (row >= 0) {
        return int(row);
    }
    band.rows.append(address);
    return int(band.rows.size() - 1);
}

// The rows a band draws: its addresses, and below them one for passes that named none.
bool HasNoAddressRow(const CHistoryChart::Band& band, const QList<CHistoryChart::Mark>& marks) {
    return std::any_of(marks.begin(), marks.end(), [&band](const auto& mark) {
        return mark.band == band.family && mark.row < 0;
    });
}

}  // namespace

CHistoryChart::CHistoryChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("historyChart"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

QColor CHistoryChart::ResultColor(PassResult result) {
    // The colours of the entries' state marks.
    switch (result) {
        case PassResult::kSuccess:
            return {0x2e, 0x9d, 0x3a};
        case PassResult::kFailure:
            return {0xe8, 0x8a, 0x00};
        case PassResult::kRefused:
            return {0xd3, 0x2f, 0x2f};
        case PassResult::kPaused:
            return {0x1e, 0x6f, 0xd0};
        case PassResult::kSkipped:
            break;
    }
    return {0x80, 0x80, 0x80};
}

QString CHistoryChart::ResultText(PassResult result) {
    switch (result) {
        case PassResult::kSuccess:
            return Text("成功");
        case PassResult::kFailure:
            return Text("失敗");
        case PassResult::kRefused:
            return Text("拒否");
        case PassResult::kPaused:
            return Text("一時停止");
        case PassResult::kSkipped:
            break;
    }
    return Text("スキップ");
}

void CHistoryChart::SetHistory(const QList<HistoryEvent>& events, const QDate& first,
                               const QDate& last, int standardOffset,
                               const QList<AddressFamily>& families) {
    const QTimeZone zone(standardOffset);
    from_ = QDateTime(first, QTime(0, 0), zone);
    to_ = QDateTime(last.addDays(1), QTime(0, 0), zone);
    bands_.clear();
    marks_.clear();
    bool shown[2] = {false, false};
    for (AddressFamily family : families) {
        shown[family == AddressFamily::kIPv6] |= family != AddressFamily::kNone;
    }
    for (const HistoryEvent& event : events) {
        shown[event.family == AddressFamily::kIPv6] |= event.family != AddressFamily::kNone;
    }
    if (!shown[0] && !shown[1]) {
        shown[0] = true;
    }
    for (AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
        if (shown[family == AddressFamily::kIPv6]) {
            bands_.append(Band{family, {}, {}});
        }
    }
    for (const HistoryEvent& event : events) {
        for (Band& band : bands_) {
            // A pass that named no address (a refusal, a pause, a missing profile) is marked in
            // every band, on the address registered then.
            if (event.family != AddressFamily::kNone && event.family != band.family) {
                continue;
            }
            int row = band.steps.isEmpty() ? -1 : band.steps.last().second;
            if (event.family != AddressFamily::kNone) {
                row = RowOf(band, event.detail);
                const bool registered =
                    event.result == PassResult::kSuccess || event.result == PassResult::kSkipped;
                if (registered && (band.steps.isEmpty() || band.steps.last().second != row)) {
                    band.steps.append({event.time, row});
                }
            }
            marks_.append({band.family, event.time, row, event.result, event.held});
        }
    }
    update();
}

QSize CHistoryChart::minimumSizeHint() const {
    return {kMinimumWidth, kMinimumHeight};
}

QSize CHistoryChart::sizeHint() const {
    return {kPreferredWidth, kPreferredHeight};
}

int CHistoryChart::LegendHeight() const {
    return fontMetrics().height() + 2 * kPad;
}

int CHistoryChart::LabelWidth() const {
    int width = fontMetrics().horizontalAdvance(Text("（アドレスなし）"));
    for (const Band& band : bands_) {
        for (const QByteArray& row : band.rows) {
            width = std::max(width, fontMetrics().horizontalAdvance(QString::fromLatin1(row)));
        }
    }
    // A long IPv6 address takes at most a third of the chart.
    return std::min(width + 2 * kPad, std::max(kMinimumWidth, this->width()) / 3);
}

int CHistoryChart::XOf(const QDateTime& time, const QRect& plot) const {
    const qint64 span = std::max<qint64>(1, from_.secsTo(to_));
    const qint64 at = std::clamp<qint64>(from_.secsTo(time), 0, span);
    return plot.left() + int(std::llround(double(at) * plot.width() / double(span)));
}

void CHistoryChart::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintLegend(painter);
    const int axis = fontMetrics().height() + 2 * kPad;
    const QRect plot(LabelWidth() + kPad, LegendHeight(), width() - LabelWidth() - 2 * kPad,
                     height() - LegendHeight() - axis);
    if (plot.width() <= 0 || plot.height() <= 0 || bands_.isEmpty()) {
        return;
    }
    PaintAxis(painter, plot);
    const int bandHeight = plot.height() / int(bands_.size());
    for (qsizetype i = 0; i < bands_.size(); ++i) {
        PaintBand(painter, bands_.at(i),
                  QRect(plot.left(), plot.top() + int(i) * bandHeight, plot.width(), bandHeight));
    }
}

void CHistoryChart::PaintLegend(QPainter& painter) const {
    const QFontMetrics metrics = fontMetrics();
    const int radius = std::max(3, metrics.height() / 4);
    int x = kPad;
    const int y = kPad + metrics.height() / 2;
    painter.setPen(Qt::NoPen);
    for (PassResult result : kResults) {
        painter.setBrush(ResultColor(result));
        painter.drawEllipse(QPoint(x + radius, y), radius, radius);
        x += 2 * radius + kPad / 2;
        painter.setPen(palette().color(QPalette::Text));
        const QString text = ResultText(result);
        painter.drawText(QPoint(x, kPad + metrics.ascent()), text);
        x += metrics.horizontalAdvance(text) + kLegendGap;
        painter.setPen(Qt::NoPen);
    }
    // A ring: held back by a record of an earlier pass, nothing sent.
    painter.setPen(QPen(palette().color(QPalette::Text), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPoint(x + radius, y), radius, radius);
    x += 2 * radius + kPad / 2;
    painter.drawText(QPoint(x, kPad + metrics.ascent()), Text("輪：記録により送信を見送り"));
}

void CHistoryChart::PaintAxis(QPainter& painter, const QRect& plot) const {
    const QFontMetrics metrics = fontMetrics();
    const int days = int(std::max<qint64>(1, from_.date().daysTo(to_.date())));
    const int label = metrics.horizontalAdvance(QStringLiteral("12/31")) + kDayLabelGap;
    const int every = std::max(1, int(std::ceil(double(label) * days / plot.width())));
    const QColor grid = palette().color(QPalette::Mid);
    for (int day = 0; day <= days; ++day) {
        const QDateTime at = from_.addDays(day);
        const int x = XOf(at, plot);
        painter.setPen(QPen(grid, 0.5, day % every == 0 ? Qt::SolidLine : Qt::DotLine));
        painter.drawLine(x, plot.top(), x, plot.bottom() + (day % every == 0 ? kPad / 2 : 0));
        if (day % every == 0 && day < days) {
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QPoint(x + 2, plot.bottom() + kPad + metrics.ascent()),
                             at.date().toString(QStringLiteral("M/d")));
        }
    }
}

void CHistoryChart::PaintBand(QPainter& painter, const Band& band, const QRect& area) const {
    const QFontMetrics metrics = fontMetrics();
    const bool noAddress = HasNoAddressRow(band, marks_);
    const int slotCount = std::max<int>(1, int(band.rows.size()) + (noAddress ? 1 : 0));
    const auto yOf = [&](int row) {
        const int slot = row < 0 ? int(band.rows.size()) : row;
        return area.top() + (2 * slot + 1) * area.height() / (2 * slotCount);
    };
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
    // The family at the band's top left, the addresses at their rows, as far as they fit.
    painter.setPen(palette().color(QPalette::Text));
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(QPoint(area.left() + kPad / 2, area.top() + metrics.ascent() + 1),
                     FamilyText(band.family));
    painter.setFont(font());
    const int labelRight = area.left() - kPad;
    const int every = std::max(
        1, int(std::ceil(double(metrics.height()) * slotCount / std::max(1, area.height()))));
    for (int slot = 0; slot < slotCount; slot += every) {
        const bool address = slot < band.rows.size();
        if (!address && !noAddress) {
            break;  // an empty band: nothing to name
        }
        const QString text =
            address ? QString::fromLatin1(band.rows.at(slot)) : Text("（アドレスなし）");
        const QString shown = metrics.elidedText(text, Qt::ElideMiddle, labelRight - kPad);
        const int y = yOf(address ? slot : -1);
        painter.drawText(QRect(kPad, y - metrics.height() / 2, labelRight - kPad, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, shown);
    }
    // The registered address: level from each step to the next, to now or the chart's end.
    const QDateTime end = std::min(to_, QDateTime::currentDateTime());
    painter.setPen(QPen(palette().color(QPalette::Text), 2));
    for (qsizetype i = 0; i < band.steps.size(); ++i) {
        const int x0 = XOf(band.steps.at(i).first, area);
        const int y0 = yOf(band.steps.at(i).second);
        const bool more = i + 1 < band.steps.size();
        const int x1 = XOf(more ? band.steps.at(i + 1).first : end, area);
        painter.drawLine(x0, y0, x1, y0);
        if (more) {
            painter.drawLine(x1, y0, x1, yOf(band.steps.at(i + 1).second));
        }
    }
    const int radius = std::max(3, metrics.height() / 4);
    for (const Mark& mark : marks_) {
        if (mark.band != band.family) {
            continue;
        }
        const QPoint at(XOf(mark.time, area), yOf(mark.row));
        const QColor color = ResultColor(mark.result);
        if (mark.held) {
            painter.setPen(QPen(color, 2));
            painter.setBrush(palette().color(QPalette::Base));
        } else {
            painter.setPen(QPen(palette().color(QPalette::Base), 1));
            painter.setBrush(color);
        }
        painter.drawEllipse(at, radius, radius);
    }
}
