#include "configurator/shell/history_dlg.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <utility>

#include "configurator/domains_core/pass_log.h"
#include "configurator/shell/history_chart.h"
#include "configurator/shell/settings_command.h"
#include "resources/dialog_units.h"

using tolva::AddressFamily;
using tolva::PassResult;

namespace {

// The window's first size, in dialog units.
constexpr int kTemplateWidth = 340;
constexpr int kTemplateHeight = 270;
// The size of a result's dot before a line, in pixels.
constexpr int kDotSize = 10;
constexpr int kBytesPerMiB = 1024 * 1024;

constexpr char kTitle[] = "履歴 - %1";
constexpr char kDaysBefore[] = "表示する期間(&P)：最近の";
constexpr char kDaysAfter[] = "日分のログ";
constexpr char kReload[] = "再読み込み(&R)";
constexpr char kClose[] = "閉じる";
constexpr char kReading[] = "ログを読んでいます…";
constexpr char kLogOff[] =
    "ログを記録していません。履歴を残すには、設定 → 詳細設定 で「ログを記録する。」をオンにして"
    "ください（次の処理から記録されます）。";
constexpr char kNoLog[] = "ログ（%1）がまだありません。";
constexpr char kNoFolder[] =
    "ログのフォルダー（%1）を読めません（フォルダーではないか、リンクです）。";
constexpr char kNoLines[] = "最近 %1 日分のログに「%2」の記録はありません。";
constexpr char kUnread[] = "%1 を読めませんでした（%2）。";
constexpr char kNotRegular[] = "通常のファイルではありません";
constexpr char kCut[] = "%1 は大きいため、最後の %2 MiB だけを読みました。";
constexpr char kTrimmed[] = "古い記録は表示していません（最大 %1 件）。";
constexpr char kDayItem[] = "%1（%2 行）";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString Reason(int error) {
    return error == EINVAL ? Text(kNotRegular) : QString::fromLocal8Bit(std::strerror(error));
}

QList<AddressFamily> FamiliesOf(const CDomainEntry& entry) {
    if (entry.szAddresses == kIPv6Only) {
        return {AddressFamily::kIPv6};
    }
    if (entry.szAddresses == kIPv4AndIPv6) {
        return {AddressFamily::kIPv4, AddressFamily::kIPv6};
    }
    return {AddressFamily::kIPv4};
}

// The mark of a turn's last line as the chart draws it (a ring when a record held the entry
// back); an empty one before the other lines, so that all texts start alike.
QIcon LineMark(const tolva::HistoryLine& line) {
    QPixmap dot(kDotSize, kDotSize);
    dot.fill(Qt::transparent);
    if (line.last) {
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = CHistoryChart::ResultColor(line.result);
        painter.setPen(line.held ? QPen(color, 2) : QPen(Qt::NoPen));
        painter.setBrush(line.held ? QBrush(Qt::NoBrush) : QBrush(color));
        painter.drawEllipse(QRectF(1.5, 1.5, kDotSize - 3, kDotSize - 3));
    }
    return QIcon(dot);
}

}  // namespace

CHistoryDlg::CHistoryDlg(HistorySource source, QWidget* parent)
    : QDialog(parent),
      source_(std::move(source)),
      reader_(source_.entry.szName, source_.walked, tolva::LogStandardOffset()) {
    setObjectName(QStringLiteral("CHistoryDlg"));
    CreateItems();
    step_.setSingleShot(true);
    step_.setInterval(0);
    connect(&step_, &QTimer::timeout, this, &CHistoryDlg::ReadStep);
    Reload();
}

void CHistoryDlg::CreateItems() {
    setFont(tolva::DialogFont());
    setWindowTitle(Text(kTitle).arg(QString::fromLocal8Bit(source_.entry.szName)));
    setSizeGripEnabled(true);
    const tolva::DialogUnits units(font());
    resize(units.Size(kTemplateWidth, kTemplateHeight));

    auto* range = new QHBoxLayout;
    auto* before = new QLabel(Text(kDaysBefore), this);
    days_ = new QSpinBox(this);
    days_->setObjectName(QStringLiteral("historyDays"));
    days_->setRange(1, tolva::kHistoryMaxDays);
    days_->setValue(tolva::kHistoryDefaultDays);
    before->setBuddy(days_);
    reload_ = new QPushButton(Text(kReload), this);
    reload_->setObjectName(QStringLiteral("historyReload"));
    range->addWidget(before);
    range->addWidget(days_);
    range->addWidget(new QLabel(Text(kDaysAfter), this));
    range->addStretch();
    range->addWidget(reload_);
    connect(reload_, &QPushButton::clicked, this, &CHistoryDlg::Reload);
    // Each change starts the reading over; the files read meanwhile are dropped.
    connect(days_, &QSpinBox::valueChanged, this, &CHistoryDlg::Reload);

    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("historyNotice"));
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    chart_ = new CHistoryChart(this);
    lines_ = new QTreeWidget(this);
    lines_->setObjectName(QStringLiteral("historyLines"));
    lines_->setHeaderHidden(true);
    lines_->setRootIsDecorated(true);
    lines_->setUniformRowHeights(true);
    lines_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lines_->header()->setStretchLastSection(false);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(chart_);
    split->addWidget(lines_);
    split->setChildrenCollapsible(false);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(Text(kClose), this);
    close->setObjectName(QStringLiteral("IDCLOSE"));
    close->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(close);
    connect(close, &QPushButton::clicked, this, &CHistoryDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    layout->addLayout(range);
    layout->addWidget(notice_);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
}

// The files are read anew from the first; a read under way starts over.
void CHistoryDlg::Reload() {
    reader_.Begin(source_.logFolder, days_->value());
    loading_ = true;
    reload_->setEnabled(false);
    notice_->setText(Text(kReading));
    step_.start();
}

void CHistoryDlg::ReadStep() {
    if (reader_.ReadNext()) {
        step_.start();
        return;
    }
    history_ = reader_.History();
    loading_ = false;
    reload_->setEnabled(true);
    Show();
}

void CHistoryDlg::Show() {
    QStringList notes;
    const QString folder = QDir::cleanPath(source_.logFolder);
    if (!source_.logEnabled) {
        notes << Text(kLogOff);
    }
    if (history_.folderUnread && source_.logEnabled) {
        notes << (QFileInfo(folder).exists() || QFileInfo(folder).isSymLink()
                      ? Text(kNoFolder).arg(folder)
                      : Text(kNoLog).arg(folder + QLatin1Char('/')));
    } else if (!history_.folderUnread && history_.dayFiles.isEmpty() && source_.logEnabled) {
        notes << Text(kNoLog).arg(folder + QLatin1Char('/'));
    }
    for (const tolva::UnreadDayFile& file : history_.unread) {
        notes << Text(kUnread).arg(file.name, Reason(file.error));
    }
    for (const QString& name : history_.cutFiles) {
        notes << Text(kCut).arg(name).arg(tolva::kHistoryFileBytes / kBytesPerMiB);
    }
    if (history_.trimmed) {
        notes << Text(kTrimmed).arg(tolva::kHistoryMaxLines);
    }
    if (history_.lines.isEmpty() && !history_.dayFiles.isEmpty()) {
        notes
            << Text(kNoLines).arg(days_->value()).arg(QString::fromLocal8Bit(source_.entry.szName));
    }
    notice_->setText(notes.join(QLatin1Char('\n')));
    notice_->setVisible(!notes.isEmpty());

    QDate last = QDate::currentDate();
    if (!history_.events.isEmpty()) {
        last = std::max(last, history_.events.last().time.date());
    }
    const QDate first = last.addDays(1 - days_->value());
    chart_->SetHistory(history_.events, first, last, tolva::LogStandardOffset(),
                       FamiliesOf(source_.entry));
    ShowLines();
}

// A day at a time, the newest first; in each day the lines as logged, so that a pass's lines
// (profile, host, outcome) read in the order the service wrote them.
void CHistoryDlg::ShowLines() {
    lines_->clear();
    QList<QTreeWidgetItem*> days;
    QTreeWidgetItem* day = nullptr;
    QDate date;
    QList<QTreeWidgetItem*> children;
    const auto closeDay = [&] {
        if (day != nullptr) {
            day->setText(0, Text(kDayItem)
                                .arg(date.toString(QStringLiteral("yyyy/MM/dd")))
                                .arg(children.size()));
            day->addChildren(children);
            days.prepend(day);
            children.clear();
        }
    };
    for (const tolva::HistoryLine& line : history_.lines) {
        if (day == nullptr || line.day != date) {
            closeDay();
            day = new QTreeWidgetItem;
            date = line.day;
        }
        auto* item = new QTreeWidgetItem(QStringList(QString::fromLocal8Bit(line.text)));
        item->setIcon(0, LineMark(line));
        if (line.last) {
            item->setToolTip(0, CHistoryChart::ResultText(line.result));
        }
        children.append(item);
    }
    closeDay();
    lines_->addTopLevelItems(days);
    lines_->expandAll();
}

QString CHistoryDlg::Notice() const {
    return notice_->isVisible() || !notice_->text().isEmpty() ? notice_->text() : QString();
}

namespace tolva {

CHistoryDlg* OpenHistoryWindow(QWidget* parent, HistorySource source) {
    const auto open = parent->findChildren<CHistoryDlg*>();
    for (CHistoryDlg* window : open) {
        if (window->EntryName() == source.entry.szName) {
            window->Reload();
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    auto* window = new CHistoryDlg(std::move(source), parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

HistorySource HistorySourceFor(const CDomainEntry& entry, const QList<WalkedEntry>& walked) {
    return {entry, walked, QString::fromLatin1(kLogFolder), LoadServiceSettings().logEnabled != 0};
}

}  // namespace tolva
