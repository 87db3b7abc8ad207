#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include "configurator/domains_core/entry_history.h"

// The chart of an entry's history: one band per address family, the addresses the entry was
// registered with as a step line over the days shown, and a mark for each pass in the colour of
// its outcome, with a legend. Drawn with QPainter: a few lines and discs need no chart library.
class CHistoryChart : public QWidget {
    Q_OBJECT

  public:
    // A mark as drawn: its band, its row (the address's place in the band, -1 for a pass that
    // named no address and came before any) and its outcome.
    struct Mark {
        tolva::AddressFamily band = tolva::AddressFamily::kIPv4;
        QDateTime time;
        int row = -1;
        tolva::PassResult result = tolva::PassResult::kFailure;
        bool held = false;
    };
    struct Band {
        tolva::AddressFamily family = tolva::AddressFamily::kIPv4;
        QList<QByteArray> rows;  // its addresses, in the order they first came
        // The steps of the registered address: from each time on, the row.
        QList<QPair<QDateTime, int>> steps;
    };

    explicit CHistoryChart(QWidget* parent = nullptr);

    // Shows the events from the start of `first` to the end of `last` (days of the log's
    // time, `standardOffset` seconds east of UTC), a band for each family in `families` and for
    // each family an event names.
    void SetHistory(const QList<tolva::HistoryEvent>& events, const QDate& first, const QDate& last,
                    int standardOffset, const QList<tolva::AddressFamily>& families);

    const QList<Band>& Bands() const { return bands_; }
    const QList<Mark>& Marks() const { return marks_; }

    static QColor ResultColor(tolva::PassResult result);
    static QString ResultText(tolva::PassResult result);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int LegendHeight() const;
    int LabelWidth() const;
    void PaintLegend(QPainter& painter) const;
    void PaintAxis(QPainter& painter, const QRect& plot) const;
    void PaintBand(QPainter& painter, const Band& band, const QRect& area) const;
    int XOf(const QDateTime& time, const QRect& plot) const;

    QList<Band> bands_;
    QList<Mark> marks_;
    QDateTime from_;
    QDateTime to_;
};
