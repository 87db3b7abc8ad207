// The history window of one entry: its passes over the activity log's day files as a chart and
// as the entry's lines, read from a folder as the service leaves it; a huge day file, one that
// is a FIFO or a link, logging turned off and an entry the log never names; the DDNS menu and
// the popup menu open it for the selected entry.
#include <sys/stat.h>
#include <unistd.h>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTimeZone>
#include <QTreeWidget>
#include <QtTest>
#include <array>

#include "configurator/domains/vudadi_zori.h"
#include "configurator/domains_core/entry_history.h"
#include "configurator/shell/history_chart.h"
#include "configurator/shell/history_dlg.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/menus.h"
#include "resources/resource_ids.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::AddressFamily;
using tolva::PassResult;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The tests run in Tokyo, whose standard time the log is written in.
constexpr int kTokyoOffset = 9 * 3600;
// A day file far larger than the part of it that is read.
constexpr qint64 kHugeBytes = 50LL * 1024 * 1024;
// A generous bound on reading a window's day files, against a hang.
constexpr int kLoadBoundMs = 30000;
constexpr char kLogKey[] = "registry/SOFTWARE/TAMSEL/TOLVA/LogEnabled";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The day `back` days before today, as the log's day files and lines name it.
QDate Day(int back) {
    return QDate::currentDate().addDays(-back);
}
QString DayFile(int back) {
    return QStringLiteral("log/") + Day(back).toString(QStringLiteral("yyMMdd")) + ".log";
}

// The lines of one pass `back` days ago at `time`, each after its stamp.
QByteArray Pass(int back, const char* time, const QList<QByteArray>& lines) {
    const QDate day = Day(back);
    const QByteArray stamp = "[" + day.toString(QStringLiteral("dd")).toLatin1() + "/" +
                             kMonths[day.month() - 1] + "/" + QByteArray::number(day.year()) + ":" +
                             time + "] ";
    QByteArray text;
    for (const QByteArray& line : lines) {
        text += stamp + line + "\n";
    }
    return text;
}

QDateTime At(int back, const char* time) {
    return QDateTime(Day(back), QTime::fromString(QString::fromLatin1(time)),
                     QTimeZone(kTokyoOffset));
}

// A turn that sends the entry's update: the profile and host lines, then the outcome.
QList<QByteArray> Sent(const QByteArray& outcome) {
    return {"GetDDNSTbl = myprov", "GetHTTP = example.jp", outcome};
}

// "office", "home", "off" (never sent) and "cabin", all of one provider: the skipped lines of
// office, home and cabin read alike and are told by their place.
QByteArray Table() {
    return Record("office") + Record("home") + Record("off").replace(" 1 28 ", " 0 28 ") +
           Record("cabin");
}

// Three days of passes with every kind of line; "home"'s turns are marked with ←.
void WriteLog(const TolvaFolder& folder) {
    const QByteArray skipped4 = "myprov skipped. (203.0.113.7)";
    const QByteArray skipped = "myprov skipped. (198.51.100.20)";
    folder.Write(
        DayFile(3),
        Pass(3, "01:00:00",
             QList<QByteArray>{"GetGlobalIP = 203.0.113.7"} +
                 Sent("Success office. (203.0.113.7)") + Sent("Success home. (203.0.113.7)") +  // ←
                 Sent("Fail cabin. (203.0.113.7)")) +
            Pass(3, "05:00:00",
                 {"GetGlobalIP = 203.0.113.7", skipped4, skipped4 /* ← */, "GetDDNSTbl = myprov",
                  "GetHTTP = example.jp", "Success cabin. (203.0.113.7)"}) +
            Pass(3, "09:00:00",
                 {"GetGlobalIP = 203.0.113.7", skipped4, "GetDDNSTbl = myprov",
                  "not found myprov.tbl" /* ← */, skipped4}));
    folder.Write(DayFile(2), Pass(2, "01:00:00",
                                  QList<QByteArray>{"GetGlobalIP = 198.51.100.20",
                                                    "GetGlobalIPv6 = 2001:db8::1"} +
                                      Sent("Success office. (198.51.100.20)") +
                                      Sent("Fail home. (198.51.100.20)") +   // ←
                                      Sent("Success home. (2001:db8::1)") +  // ←
                                      QList<QByteArray>{skipped}) +
                                 Pass(2, "02:00:00",
                                      QList<QByteArray>{"GetGlobalIP = 198.51.100.20"} +
                                          Sent("Success office. (198.51.100.20)") +
                                          Sent("Refused home. (badauth)") +  // ←
                                          QList<QByteArray>{skipped}));
    folder.Write(
        DayFile(1),
        Pass(1, "01:00:00",
             {"GetGlobalIP = 198.51.100.20", skipped, "home refused. (badauth)" /* ← */, skipped}) +
            Pass(1, "02:00:00",
                 QList<QByteArray>{"GetGlobalIP = 198.51.100.20", skipped} +
                     Sent("Paused home. (911)") +  // ←
                     QList<QByteArray>{skipped}) +
            Pass(1, "03:00:00",
                 {"GetGlobalIP = 198.51.100.20", skipped, "home paused. (911)" /* ← */, skipped}) +
            // The table then held another first entry: the skipped lines after it cannot be
            // told apart and count for no entry.
            Pass(1, "04:00:00",
                 {"GetGlobalIP = 198.51.100.20", "Success gone. (198.51.100.20)", skipped,
                  skipped}) +
            Pass(1, "05:00:00", {"GetGlobalIP = ", "Not found /opt/tamsel/ddns.tbl file."}));
}

// The application on a folder with the table and the log, logging on unless told.
class Running {
  public:
    explicit Running(bool logging = true) {
        tolva::test::WriteStandardProfiles(folder);
        folder.Write("ddns.tbl", Table());
        if (logging) {
            folder.Write(kLogKey, "dword:00000001");
        }
        app.InitInstance();
    }

    CMainFrame* frame() { return app.GetMainWnd(); }
    VudadiZori* view() { return frame()->GetActiveView(); }
    QTreeWidgetItem* item(const char* name) {
        return view()->FindChildItem(view()->topLevelItem(0), Text(name));
    }
    void select(const char* name) {
        view()->expandAll();
        view()->RevealItem(item(name));
    }
    // The history window of `name`, opened from the DDNS menu and read to its end.
    CHistoryDlg* Open(const char* name) {
        select(name);
        tolva::FindCommandAction(*frame(), ID_DDNS_HISTORY)->trigger();
        return Loaded();
    }
    CHistoryDlg* Loaded() {
        CHistoryDlg* window = frame()->findChild<CHistoryDlg*>();
        // Each day file is read in its own turn of the event loop.
        if (window != nullptr &&
            !QTest::qWaitFor([window] { return !window->Loading(); }, kLoadBoundMs)) {
            return nullptr;
        }
        return window;
    }

    TolvaFolder folder;
    CtolvaApp app;
};

QStringList ChildTexts(const QTreeWidgetItem* day) {
    QStringList texts;
    for (int i = 0; i < day->childCount(); ++i) {
        texts << day->child(i)->text(0);
    }
    return texts;
}

}  // namespace

class HistoryTest : public QObject {
    Q_OBJECT

  private slots:
    void everyKindOfLine();
    void chartBandsAndMarks();
    void hugeDayFileShowsItsEnd();
    void unreadableLog_data();
    void unreadableLog();
    void logTurnedOffIsTold();
    void entryWithoutLines();
    void popupOpensSelectedEntry();
    void bothFamiliesSkipped();
};

// Each of home's turns is one event, in the log's order, with the family of its address; the
// lines of its turns are listed by day, the newest day first, each day in the log's order.
void HistoryTest::everyKindOfLine() {
    Running run;
    WriteLog(run.folder);
    CHistoryDlg* window = run.Open("home");
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), Text("履歴 - home"));
    QCOMPARE(window->Notice(), QString());
    struct Expected {
        QDateTime time;
        PassResult result;
        bool held;
        AddressFamily family;
        QByteArray detail;
    };
    const QList<Expected> expected = {
        {At(3, "01:00:00"), PassResult::kSuccess, false, AddressFamily::kIPv4, "203.0.113.7"},
        {At(3, "05:00:00"), PassResult::kSkipped, false, AddressFamily::kIPv4, "203.0.113.7"},
        {At(3, "09:00:00"), PassResult::kFailure, false, AddressFamily::kNone, ""},
        {At(2, "01:00:00"), PassResult::kFailure, false, AddressFamily::kIPv4, "198.51.100.20"},
        {At(2, "01:00:00"), PassResult::kSuccess, false, AddressFamily::kIPv6, "2001:db8::1"},
        {At(2, "02:00:00"), PassResult::kRefused, false, AddressFamily::kNone, "badauth"},
        {At(1, "01:00:00"), PassResult::kRefused, true, AddressFamily::kNone, "badauth"},
        {At(1, "02:00:00"), PassResult::kPaused, false, AddressFamily::kNone, "911"},
        {At(1, "03:00:00"), PassResult::kPaused, true, AddressFamily::kNone, "911"},
    };
    const QList<tolva::HistoryEvent>& events = window->History().events;
    QCOMPARE(events.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(events[i].time, expected[i].time);
        QCOMPARE(int(events[i].result), int(expected[i].result));
        QCOMPARE(events[i].held, expected[i].held);
        QCOMPARE(int(events[i].family), int(expected[i].family));
        QCOMPARE(events[i].detail, expected[i].detail);
    }

    QTreeWidget* lines = window->Lines();
    QCOMPARE(lines->topLevelItemCount(), 3);
    QCOMPARE(lines->topLevelItem(0)->text(0),
             Day(1).toString(QStringLiteral("yyyy/MM/dd")) + Text("（5 行）"));
    QStringList newest = ChildTexts(lines->topLevelItem(0));
    for (QString& line : newest) {
        line = line.mid(23);  // without the time
    }
    QCOMPARE(newest,
             (QStringList{"home refused. (badauth)", "GetDDNSTbl = myprov", "GetHTTP = example.jp",
                          "Paused home. (911)", "home paused. (911)"}));
    QCOMPARE(lines->topLevelItem(1)->childCount(), 9);
    QCOMPARE(lines->topLevelItem(2)->childCount(), 6);
    QVERIFY(lines->topLevelItem(2)->child(3)->text(0).endsWith("myprov skipped. (203.0.113.7)"));
    QVERIFY(lines->topLevelItem(2)->child(5)->text(0).endsWith("not found myprov.tbl"));
    // The line that ends a turn carries its outcome.
    QCOMPARE(lines->topLevelItem(0)->child(3)->toolTip(0), Text("一時停止"));
    QCOMPARE(lines->topLevelItem(0)->child(1)->toolTip(0), QString());

    // Fewer days: only the newest day file is read.
    window->DaysBox()->setValue(1);
    window->Reload();
    QTRY_VERIFY(!window->Loading());
    QCOMPARE(window->History().dayFiles, QStringList{DayFile(1).mid(4)});
    QCOMPARE(window->History().events.size(), 3);
}

// The chart: a band per family, each address a row in the order it came, the registered address
// as steps (a success or an unchanged address), and a mark per event in each band it belongs
// to; one that names no address sits on the address registered then.
void HistoryTest::chartBandsAndMarks() {
    Running run;
    WriteLog(run.folder);
    CHistoryDlg* window = run.Open("home");
    QVERIFY(window != nullptr);
    CHistoryChart* chart = window->Chart();
    QCOMPARE(chart->Bands().size(), 2);
    const CHistoryChart::Band& v4 = chart->Bands()[0];
    const CHistoryChart::Band& v6 = chart->Bands()[1];
    QCOMPARE(int(v4.family), int(AddressFamily::kIPv4));
    QCOMPARE(v4.rows, (QList<QByteArray>{"203.0.113.7", "198.51.100.20"}));
    QCOMPARE(v4.steps.size(), 1);
    QCOMPARE(v4.steps[0].first, At(3, "01:00:00"));
    QCOMPARE(v6.rows, QList<QByteArray>{"2001:db8::1"});
    QCOMPARE(v6.steps.size(), 1);
    QCOMPARE(v6.steps[0].first, At(2, "01:00:00"));
    QStringList v4Marks;
    QStringList v6Marks;
    for (const CHistoryChart::Mark& mark : chart->Marks()) {
        (mark.band == AddressFamily::kIPv4 ? v4Marks : v6Marks)
            << CHistoryChart::ResultText(mark.result) + (mark.held ? "*" : "") + "@" +
                   QString::number(mark.row);
    }
    QCOMPARE(
        v4Marks,
        Text("成功@0 スキップ@0 失敗@0 失敗@1 拒否@0 拒否*@0 一時停止@0 一時停止*@0").split(' '));
    QCOMPARE(v6Marks, Text("失敗@-1 成功@0 拒否@0 拒否*@0 一時停止@0 一時停止*@0").split(' '));
    QVERIFY(!chart->grab().isNull());
}

// Only the end of a huge day file is read: its last lines show and the cut is told.
void HistoryTest::hugeDayFileShowsItsEnd() {
    Running run;
    QDir().mkpath(run.folder.Path("log"));
    {
        QFile file(run.folder.Path(DayFile(1)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(kHugeBytes));  // sparse: no line ends in it
        QVERIFY(file.seek(kHugeBytes));
        file.write("\n" + Pass(1, "23:00:00",
                               QList<QByteArray>{"GetGlobalIP = 203.0.113.9",
                                                 "myprov skipped. "
                                                 "(203.0.113.9)"} +
                                   Sent("Success home. (203.0.113.9)")));
    }
    CHistoryDlg* window = run.Open("home");
    QVERIFY(window != nullptr);
    QVERIFY2(window->Notice().contains(Text("は大きいため、最後の 4 MiB だけを読みました。")),
             qPrintable(window->Notice()));
    QCOMPARE(window->History().events.size(), 1);
    QCOMPARE(window->Lines()->topLevelItem(0)->childCount(), 3);
    QVERIFY(window->Lines()->topLevelItem(0)->child(2)->text(0).endsWith(
        "Success home. (203.0.113.9)"));
}

void HistoryTest::unreadableLog_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    QTest::newRow("FIFO") << "fifo" << Text("を読めませんでした（通常のファイルではありません）。");
    QTest::newRow("link") << "link" << Text("を読めませんでした（通常のファイルではありません）。");
    QTest::newRow("linked folder") << "folder" << Text("ログのフォルダー（log）を読めません");
}

// A day file that is a FIFO (nothing writes to it: reading it would wait for ever) or a link,
// or a log folder that is a link, is not read and is told; the other day files still are.
void HistoryTest::unreadableLog() {
    QFETCH(QString, kind);
    QFETCH(QString, told);
    Running run;
    WriteLog(run.folder);
    const QByteArray newest = QFile::encodeName(run.folder.Path(DayFile(0)));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(newest.constData(), 0644), 0);
    } else if (kind == "link") {
        run.folder.Write("elsewhere.log", Pass(0, "01:00:00", Sent("Success home. (192.0.2.1)")));
        QCOMPARE(::symlink(QFile::encodeName(run.folder.Path("elsewhere.log")).constData(),
                           newest.constData()),
                 0);
    } else {
        QVERIFY(QDir(run.folder.Path()).rename("log", "real-log"));
        QCOMPARE(::symlink("real-log", QFile::encodeName(run.folder.Path("log")).constData()), 0);
    }
    CHistoryDlg* window = run.Open("home");
    QVERIFY(window != nullptr);
    QVERIFY2(window->Notice().contains(told), qPrintable(window->Notice()));
    QCOMPARE(window->History().events.size(), kind == "folder" ? 0 : 9);
}

// With logging off the window says so and how to turn it on; with it on, not.
void HistoryTest::logTurnedOffIsTold() {
    const QString off = Text(
        "ログを記録していません。履歴を残すには、設定 → 詳細設定 で「ログを記録する。」をオンにして"
        "ください（次の処理から記録されます）。");
    for (const bool logging : {false, true}) {
        Running run(logging);
        CHistoryDlg* window = run.Open("home");
        QVERIFY(window != nullptr);
        QCOMPARE(window->Notice().contains(off), !logging);
        // No log at all: with logging on, that there is none yet.
        QCOMPARE(window->Notice().contains(Text("ログ（log/）がまだありません。")), logging);
        QCOMPARE(window->Lines()->topLevelItemCount(), 0);
    }
}

// An entry the log never names has no events and no lines, and that is told.
void HistoryTest::entryWithoutLines() {
    Running run;
    WriteLog(run.folder);
    CHistoryDlg* window = run.Open("office");
    QVERIFY(window != nullptr);
    QVERIFY(!window->History().events.isEmpty());
    window->close();
    QTRY_VERIFY(run.frame()->findChild<CHistoryDlg*>() == nullptr);

    run.folder.Write(DayFile(1), Pass(1, "01:00:00", {"GetGlobalIP = 203.0.113.7"}));
    QFile::remove(run.folder.Path(DayFile(2)));
    QFile::remove(run.folder.Path(DayFile(3)));
    window = run.Open("cabin");
    QVERIFY(window != nullptr);
    QCOMPARE(window->Notice(), Text("最近 30 日分のログに「cabin」の記録はありません。"));
    QVERIFY(window->History().events.isEmpty());
    QCOMPARE(window->Lines()->topLevelItemCount(), 0);
}

// The popup menu's item opens the selected entry's history; with no entry selected nothing
// opens; the same entry's window is not opened twice.
void HistoryTest::popupOpensSelectedEntry() {
    Running run;
    WriteLog(run.folder);
    CMainFrame* frame = run.frame();
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    tolva::FindCommandAction(*frame, ID_DDNS_HISTORY)->trigger();
    QVERIFY(frame->findChild<CHistoryDlg*>() == nullptr);

    run.select("cabin");
    QWidget* viewport = run.view()->viewport();
    const QPoint onCabin = run.view()->visualItemRect(run.item("cabin")).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onCabin, viewport->mapToGlobal(onCabin));
    QApplication::sendEvent(viewport, &rightClick);
    QMenu* popup = nullptr;
    QTRY_VERIFY((popup = run.view()->findChild<QMenu*>("menuPopup")) != nullptr);
    QAction* history = nullptr;
    for (QAction* action : popup->actions()) {
        if (tolva::CommandIdOf(action) == ID_DDNS_HISTORY) {
            history = action;
        }
    }
    QVERIFY(history != nullptr);
    QCOMPARE(history->text(), Text("履歴(&H)..."));
    history->trigger();
    popup->close();
    CHistoryDlg* window = run.Loaded();
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), Text("履歴 - cabin"));
    QVERIFY(window->isVisible());
    // Its skipped lines are told by its place in the table (the pass at 04:00 walked another).
    QCOMPARE(window->History().events.size(), 8);
    tolva::FindCommandAction(*frame, ID_DDNS_HISTORY)->trigger();
    QCOMPARE(frame->findChildren<CHistoryDlg*>().size(), 1);
}

// An entry that registers both families may log a skipped line for each: the IPv6 one right
// after its IPv4 one is its own, not the next entry's of the same provider.
void HistoryTest::bothFamiliesSkipped() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("dual", "myprov", "dv1 46") + Record("cabin"));
    folder.Write(kLogKey, "dword:00000001");
    folder.Write(DayFile(1), Pass(1, "01:00:00",
                                  {"GetGlobalIP = 203.0.113.7", "GetGlobalIPv6 = 2001:db8::1",
                                   "myprov skipped. (203.0.113.7)", "myprov skipped. (2001:db8::1)",
                                   "myprov skipped. (203.0.113.7)"}));
    const QString log = folder.Path("log");
    const QList<tolva::WalkedEntry> walked = {{"dual", "myprov", true}, {"cabin", "myprov", false}};
    const tolva::EntryHistory dual = tolva::ReadEntryHistory(log, "dual", walked, 30);
    QCOMPARE(dual.events.size(), 2);
    QCOMPARE(int(dual.events[0].family), int(AddressFamily::kIPv4));
    QCOMPARE(int(dual.events[1].family), int(AddressFamily::kIPv6));
    const tolva::EntryHistory cabin = tolva::ReadEntryHistory(log, "cabin", walked, 30);
    QCOMPARE(cabin.events.size(), 1);
    QCOMPARE(cabin.events[0].detail, QByteArray("203.0.113.7"));
    // The main window tells the table's choice of families to the reader.
    CtolvaApp app;
    app.InitInstance();
    VudadiZori* view = app.GetMainWnd()->GetActiveView();
    view->expandAll();
    view->RevealItem(view->topLevelItem(0)->child(1));
    tolva::FindCommandAction(*app.GetMainWnd(), ID_DDNS_HISTORY)->trigger();
    CHistoryDlg* window = app.GetMainWnd()->findChild<CHistoryDlg*>();
    QVERIFY(window != nullptr);
    QTRY_VERIFY(!window->Loading());
    QCOMPARE(window->windowTitle(), Text("履歴 - cabin"));
    QCOMPARE(window->History().events.size(), 1);
    QCOMPARE(window->History().events[0].detail, QByteArray("203.0.113.7"));
}

QTEST_MAIN(HistoryTest)
#include "tst_history.moc"
