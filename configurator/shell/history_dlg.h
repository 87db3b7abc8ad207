#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include "configurator/domains_core/domain_entry.h"
#include "configurator/domains_core/entry_history.h"

class CHistoryChart;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// What the history window shows of: the entry, the entries a pass walks (to tell its skipped
// lines), the log folder and whether the service logs at all.
struct HistorySource {
    CDomainEntry entry;
    QList<tolva::WalkedEntry> walked;
    QString logFolder;
    bool logEnabled = false;
};

// The window "履歴 - <entry>": the entry's passes over the last day files of the activity log as
// a chart (the address registered per family, a mark per pass in its outcome's colour) and the
// log lines of the entry below it, the newest day first. The files are read one per turn of the
// event loop, each only so far, so the window never stops answering.
class CHistoryDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CHistoryDlg(HistorySource source, QWidget* parent = nullptr);

    // Reads the chosen number of day files again.
    void Reload();
    bool Loading() const { return loading_; }
    const QByteArray& EntryName() const { return source_.entry.szName; }
    // What is shown, for tests: the notes above the chart and the reader's result.
    QString Notice() const;
    const tolva::EntryHistory& History() const { return history_; }
    CHistoryChart* Chart() const { return chart_; }
    QTreeWidget* Lines() const { return lines_; }
    QSpinBox* DaysBox() const { return days_; }

  private:
    void CreateItems();
    void ReadStep();
    void Show();
    void ShowLines();

    HistorySource source_;
    tolva::EntryHistoryReader reader_;
    tolva::EntryHistory history_;
    QTimer step_;
    bool loading_ = false;
    QSpinBox* days_ = nullptr;
    QPushButton* reload_ = nullptr;
    QLabel* notice_ = nullptr;
    CHistoryChart* chart_ = nullptr;
    QTreeWidget* lines_ = nullptr;
};

namespace tolva {

// The entry's history window, owned by `parent`: the one already open for the entry is brought
// to the front, else a new one opens. Gives the window.
CHistoryDlg* OpenHistoryWindow(QWidget* parent, HistorySource source);

// What the main window shows the entry's history from: the log below the working folder, and
// LogEnabled read as the settings dialog reads it.
HistorySource HistorySourceFor(const CDomainEntry& entry, const QList<WalkedEntry>& walked);

}  // namespace tolva
