// Each entry's state as Tolva shows it: read from the service's files (the address cache and the
// refusal record), in the status bar when the entry is selected and as its item's tooltip, in
// Japanese; Tolva never writes those files.
#include <sys/stat.h>
#include <sys/time.h>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolTip>
#include <QtTest>

#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/domains_core/entry_state.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/modal_runner.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::EntryState;
using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// 2025/01/06 12:34 and 2025/01/07 09:05 in Tokyo, where the tests run.
constexpr qint64 kRegistered = 1736134440;
constexpr qint64 kRefusedAt = 1736208300;
const QByteArray kFingerprint(64, 'c');
// Wide enough for the longest state line whole; the design's narrow window cuts it.
constexpr int kWideWindow = 1600;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The status bar with no entry selected, before the service has looked for the address.
const QString kNotChecked = Text("まだアドレスを確認していません。");

QByteArray RefusedRecord(const QByteArray& text, qint64 time = kRefusedAt) {
    return "state=refused\ntime=" + QByteArray::number(time) +
           "\nuntil=0\nfingerprint=" + kFingerprint + "\ntext=" + text + "\n";
}

QByteArray PausedRecord(const QByteArray& text, qint64 time, qint64 until) {
    return "state=paused\ntime=" + QByteArray::number(time) +
           "\nuntil=" + QByteArray::number(until) + "\nfingerprint=" + kFingerprint +
           "\ntext=" + text + "\n";
}

// The address cache as the service leaves it: the address, modified when it was registered.
void WriteCache(const TolvaFolder& folder, const QByteArray& name, const QByteArray& address,
                qint64 when = kRegistered) {
    folder.Write("gip/" + QString::fromUtf8(name), address);
    const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ::utimes(QFile::encodeName(folder.Path("gip/" + QString::fromUtf8(name))).constData(), times);
}

QString Minutes(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy/MM/dd HH:mm");
}

struct Stamp {
    QByteArray content;
    qint64 modified = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp StampOf(const TolvaFolder& folder, const QString& relative) {
    struct stat info {};
    ::lstat(QFile::encodeName(folder.Path(relative)).constData(), &info);
    return {folder.Read(relative),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

class EntryStateTest : public QObject {
    Q_OBJECT

  private slots:
    void describesWhatTheFilesSay_data();
    void describesWhatTheFilesSay();
    void aPauseThatIsOverOrARecordTheServiceWouldNotTakeShowsNothing();
    void aRecordOfSeveralHoldsShowsTheLatest();
    void aRefusalBeforeAChangeSaysTheEntryIsSentAgain();
    void selectingAnEntryShowsItsStateInTheStatusBarAndTooltip();
    void theStateComesBackAfterAMenuPromptAndGoesWithTheSelection();
    void savingAChangedEntryClearsItsRefusalInTheDisplay();
    void theFilesAreReadNeverWritten();
    void aNameCutShortShowsWholeBeforeTheState();
    void filesThatAreNoRegularFilesAreToldAndNeverBlock();
};

void EntryStateTest::describesWhatTheFilesSay_data() {
    QTest::addColumn<QByteArray>("cache");   // null: no cache file
    QTest::addColumn<QByteArray>("record");  // null: no record
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");

    const QString registered = Text("203.0.113.7 を登録しました（2025/01/06 12:34）。");
    const QString again = Text("アドレスが変わったときと、更新の間隔が過ぎたときに送り直します。");
    const QString never = Text("まだ登録していません。");
    const QString refused = Text(
        "プロバイダーに拒否されたため、送信を止めています（badauth：ユーザー名かパスワードが違い"
        "ます）。");
    const QString hint = Text("登録内容を直して保存すると、次の処理で送信します。");
    QTest::newRow("registered") << QByteArray("203.0.113.7") << QByteArray()
                                << Text("「自宅」 ") + registered
                                << Text("［登録済み］") + registered + "\n" + again;
    QTest::newRow("never registered")
        << QByteArray() << QByteArray() << Text("「自宅」 ") + never
        << Text("［未登録］") + never + Text("\n次の処理で送信します。");
    const QString withoutAddress = Text(
        "アドレスを確認できなかったため、アドレスを指定せずに登録を送りました"
        "（2025/01/06 12:34）。");
    const QString withoutAddressHint = Text(
        "\nプロバイダーは、送信元のアドレスを登録したか、何も登録していません。"
        "\nネットワークの接続を確かめるか、設定 → 詳細設定で確認サイトを指定して下さい"
        "（詳細設定の「アドレスを確認」で確かめられます）。");
    QTest::newRow("registered without an address")
        << QByteArray("") << QByteArray() << Text("「自宅」 ") + withoutAddress
        << Text("［登録済み］") + withoutAddress + withoutAddressHint;
    // What holds the entry back comes first, before the name.
    QTest::newRow("registered without an address, then refused")
        << QByteArray("") << RefusedRecord("badauth")
        << refused + Text("「自宅」 ") + withoutAddress
        << Text("［拒否］") + refused + "\n" + withoutAddress + "\n" + hint;
    QTest::newRow("refused after a registration")
        << QByteArray("203.0.113.7") << RefusedRecord("badauth")
        << refused + Text("「自宅」 ") + registered
        << Text("［拒否］") + refused + "\n" + registered + "\n" + hint;
    QTest::newRow("refused, never registered")
        << QByteArray() << RefusedRecord("badauth") << refused + Text("「自宅」")
        << Text("［拒否］") + refused + "\n" + hint;
    const QString byStatus = Text(
        "プロバイダーに拒否されたため、送信を止めています（HTTP/1.1 401：ID かパスワードが違い"
        "ます）。");
    QTest::newRow("refused by a status line")
        << QByteArray() << RefusedRecord("HTTP/1.1 401") << byStatus + Text("「自宅」")
        << Text("［拒否］") + byStatus + "\n" + hint;
    const QString unknown =
        Text("プロバイダーに拒否されたため、送信を止めています（blocked-by-admin）。");
    QTest::newRow("refused with a text no shipped profile names")
        << QByteArray() << RefusedRecord("blocked-by-admin") << unknown + Text("「自宅」")
        << Text("［拒否］") + unknown + "\n" + hint;
}

void EntryStateTest::describesWhatTheFilesSay() {
    QFETCH(QByteArray, cache);
    QFETCH(QByteArray, record);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    TolvaFolder folder;
    const QByteArray name = Text("自宅").toUtf8();
    if (!cache.isNull()) {
        WriteCache(folder, name, cache);
    }
    if (!record.isNull()) {
        folder.Write("gip/'refused/" + QString::fromUtf8(name), record);
    }
    const EntryState state = tolva::ReadEntryState(name);
    const tolva::EntryStateTexts texts = tolva::DescribeEntryState(name, state);
    QCOMPARE(texts.status, status);
    QCOMPARE(texts.tip, tip);
}

void EntryStateTest::aPauseThatIsOverOrARecordTheServiceWouldNotTakeShowsNothing() {
    TolvaFolder folder;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(kRefusedAt + 600);
    const QString paused =
        Text(
            "［一時停止］プロバイダーの求めにより、%1 まで送信を控えています（911：プロバイダーに"
            "障害があるか、保守中です）。\nその時刻を過ぎると、次の処理で送信します。")
            .arg(Minutes(kRefusedAt + 1800));
    folder.Write("gip/'refused/home", PausedRecord("911", kRefusedAt, kRefusedAt + 1800));
    QCOMPARE(tolva::DescribeEntryState("home", tolva::ReadEntryState("home", now)).tip, paused);
    QCOMPARE(Minutes(kRefusedAt + 1800), QString("2025/01/07 09:35"));
    // The pause is over, or a clock set back lies before it: the service sends the entry.
    for (const qint64 at : {kRefusedAt + 1800, kRefusedAt + 7200, kRefusedAt - 1}) {
        QVERIFY(!tolva::ReadEntryState("home", QDateTime::fromSecsSinceEpoch(at)).refusal);
    }
    const QByteArray good = RefusedRecord("badauth");
    QVERIFY(tolva::ParseRefusalRecord(good));
    const QByteArray damaged[] = {
        QByteArray(),
        good.left(good.size() - 1),
        good + "text=again\n",
        good + "more\n",
        QByteArray(good).replace("state=refused", "state=gone"),
        QByteArray(good).replace("until=0", "until=5"),
        QByteArray(good).replace(kFingerprint, "abc"),
        QByteArray(good).replace("text=badauth", "text="),
        QByteArray(good).replace("time=", "time=-"),
        PausedRecord("911", kRefusedAt, kRefusedAt),
        PausedRecord("911", kRefusedAt, kRefusedAt + 7 * 24 * 3600 + 1),
        good + "\n",                                             // an empty hold after the first
        good + "\n" + RefusedRecord("nohost", kRefusedAt + 60),  // one entry's hold twice
        good + "\n" + "state=refused\n",                         // a damaged second hold
    };
    for (const QByteArray& record : damaged) {
        QVERIFY2(!tolva::ParseRefusalRecord(record), record.constData());
        folder.Write("gip/'refused/home", record);
        QVERIFY(!tolva::ReadEntryState("home", now).refusal);
    }
}

// Entries of one name each keep a hold of their own in the record; the latest stands for the name.
void EntryStateTest::aRecordOfSeveralHoldsShowsTheLatest() {
    TolvaFolder folder;
    const QByteArray other = QByteArray(kFingerprint).replace(0, 4, "0f0f");
    const QByteArray older = RefusedRecord("badauth");
    const QByteArray newer = QByteArray(PausedRecord("911", kRefusedAt + 60, kRefusedAt + 1860))
                                 .replace(kFingerprint, other);
    for (const QByteArray& record : {older + "\n" + newer, newer + "\n" + older}) {
        folder.Write("gip/'refused/home", record);
        const EntryState state =
            tolva::ReadEntryState("home", QDateTime::fromSecsSinceEpoch(kRefusedAt + 600));
        QVERIFY(state.refusal);
        QVERIFY(state.refusal->paused);
        QCOMPARE(state.refusal->text, QByteArray("911"));
    }
}

void EntryStateTest::aRefusalBeforeAChangeSaysTheEntryIsSentAgain() {
    TolvaFolder folder;
    folder.Write("gip/'refused/home", RefusedRecord("nohost"));
    const EntryState state = tolva::ReadEntryState("home");
    const QString changed =
        Text("［変更済み］送信を止められた後に登録内容が変更されました。次の処理で送信します。");
    tolva::EntryContext context;
    context.changedSinceRefusal = true;
    const tolva::EntryStateTexts texts = tolva::DescribeEntryState("home", state, context);
    QCOMPARE(texts.tip, changed);
    QCOMPARE(texts.condition, tolva::EntryCondition::kChangedSinceRefusal);
    QCOMPARE(texts.status,
             Text("送信を止められた後に登録内容が変更されました。次の処理で送信します。「home」"));
}

namespace {

// The running application with four entries: registered, never registered, refused (after a
// registration) and paused.
class Running {
  public:
    Running() {
        tolva::test::WriteStandardProfiles(folder);
        folder.Write("ddns.tbl",
                     Record("自宅") + Record("実家") + Record("office") + Record("別荘"));
        WriteCache(folder, Text("自宅").toUtf8(), "203.0.113.7");
        WriteCache(folder, "office", "198.51.100.20");
        folder.Write("gip/'refused/office", RefusedRecord("badauth"));
        pausedUntil = QDateTime::currentSecsSinceEpoch() + 1740;
        folder.Write(Text("gip/'refused/別荘"),
                     PausedRecord("911", pausedUntil - 1800, pausedUntil));
        app.InitInstance();
        frame()->resize(kWideWindow, 300);
        view()->expandAll();
    }

    CMainFrame* frame() { return app.GetMainWnd(); }
    VudadiZori* view() { return frame()->GetActiveView(); }
    QTreeWidgetItem* item(const char* name) {
        return view()->FindChildItem(view()->topLevelItem(0), Text(name));
    }
    QString status() { return frame()->GetStatusBar()->currentMessage(); }

    // Selects an item as a click does; the entry dialog this opens is answered by `hook`.
    void select(QTreeWidgetItem* target, ModalHook::Hook hook) {
        ModalHook::Push(std::move(hook));
        view()->setCurrentItem(target);
    }

    QString Hover(QTreeWidgetItem* target) {
        QWidget* viewport = view()->viewport();
        const QPoint at = view()->visualItemRect(target).center();
        QHelpEvent tip(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    TolvaFolder folder;
    CtolvaApp app;
    qint64 pausedUntil = 0;
};

ModalHook::Hook Cancel(QString* statusWhileOpen = nullptr, CMainFrame* frame = nullptr) {
    return [statusWhileOpen, frame](QDialog& dlg) {
        if (statusWhileOpen != nullptr) {
            *statusWhileOpen = frame->GetStatusBar()->currentMessage();
        }
        dlg.findChild<QPushButton*>("IDCANCEL")->click();
    };
}

}  // namespace

void EntryStateTest::selectingAnEntryShowsItsStateInTheStatusBarAndTooltip() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.status(), kNotChecked);
    const QString registered = Text("203.0.113.7 を登録しました（2025/01/06 12:34）。");
    const QString again = Text("アドレスが変わったときと、更新の間隔が過ぎたときに送り直します。");
    const QString refused = Text(
        "プロバイダーに拒否されたため、送信を止めています（badauth：ユーザー名かパスワードが違い"
        "ます）。");
    const QString refusedBefore = Text("198.51.100.20 を登録しました（2025/01/06 12:34）。");
    const QString hint = Text("登録内容を直して保存すると、次の処理で送信します。");
    const QString paused =
        Text(
            "プロバイダーの求めにより、%1 まで送信を控えています（911：プロバイダーに障害があるか"
            "、保守中です）。")
            .arg(Minutes(run.pausedUntil));
    const struct {
        const char* name;
        QString status;
        QString tip;
    } cases[] = {
        {"自宅", Text("「自宅」 ") + registered, Text("［登録済み］") + registered + "\n" + again},
        {"実家", Text("「実家」 まだ登録していません。"),
         Text("［未登録］まだ登録していません。\n次の処理で送信します。")},
        {"office", refused + Text("「office」 ") + refusedBefore,
         Text("［拒否］") + refused + "\n" + refusedBefore + "\n" + hint},
        {"別荘", paused + Text("「別荘」"),
         Text("［一時停止］") + paused + Text("\nその時刻を過ぎると、次の処理で送信します。")},
    };
    // Every item shows its state when the mouse rests on it, selected or not.
    for (const auto& c : cases) {
        QCOMPARE(run.Hover(run.item(c.name)), tolva::FullTextTipDelegate::TipText(c.tip));
    }
    for (const auto& c : cases) {
        QString whileOpen;
        run.select(run.item(c.name), Cancel(&whileOpen, run.frame()));
        QVERIFY(!ModalHook::Pending());
        QCOMPARE(whileOpen, c.status);  // shown as the entry's dialog opens
        QCOMPARE(run.status(), c.status);
        QCOMPARE(run.item(c.name)->toolTip(0), c.tip);
        QCOMPARE(run.Hover(run.item(c.name)), tolva::FullTextTipDelegate::TipText(c.tip));
    }
}

void EntryStateTest::theStateComesBackAfterAMenuPromptAndGoesWithTheSelection() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    run.select(run.item("office"), Cancel());
    const QString shown = run.status();
    QVERIFY(shown.contains(Text("「office」 ")));
    QStatusTipEvent prompt(Text("説明"));
    QApplication::sendEvent(run.frame(), &prompt);
    QCOMPARE(run.status(), Text("説明"));
    QStatusTipEvent left{QString()};
    QApplication::sendEvent(run.frame(), &left);
    QCOMPARE(run.status(), shown);
    // The top item has no entry: the status bar goes back to the address the service found.
    run.view()->setCurrentItem(run.view()->topLevelItem(0));
    QCOMPARE(run.status(), kNotChecked);
}

void EntryStateTest::savingAChangedEntryClearsItsRefusalInTheDisplay() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    const QString changed =
        Text("送信を止められた後に登録内容が変更されました。次の処理で送信します。");
    // Saved without a change: the refusal still holds.
    run.select(run.item("office"),
               [](QDialog& dlg) { dlg.findChild<QPushButton*>("IDOK")->click(); });
    QVERIFY(run.status().contains(Text("送信を止めています")));
    // A new password: the service will send the entry again.
    run.view()->clearSelection();
    run.select(run.item("office"), [](QDialog& dlg) {
        dlg.findChild<QLineEdit*>("IDC_PASSWORD")->setText("n3w");
        dlg.findChild<QPushButton*>("IDOK")->click();
    });
    QVERIFY(!ModalHook::Pending());
    const QString registered = Text("198.51.100.20 を登録しました（2025/01/06 12:34）。");
    QCOMPARE(run.status(), changed + Text("「office」 ") + registered);
    QCOMPARE(run.item("office")->toolTip(0), Text("［変更済み］") + changed + "\n" + registered);
    QVERIFY(run.folder.Read("ddns.tbl").contains("\nuser n3w\n"));
    QVERIFY2(run.folder.Exists("gip/'refused/office"), "Tolva never removes the record");
}

void EntryStateTest::theFilesAreReadNeverWritten() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    const QStringList files = {Text("gip/自宅"), "gip/office", "gip/'refused/office",
                               Text("gip/'refused/別荘")};
    QList<Stamp> before;
    for (const QString& file : files) {
        before.append(StampOf(run.folder, file));
    }
    for (const char* name : {"自宅", "実家", "office", "別荘"}) {
        run.select(run.item(name), Cancel());
        run.Hover(run.item(name));
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        QCOMPARE(StampOf(run.folder, files[i]), before[i]);
    }
    QVERIFY(!run.folder.Exists(Text("gip/実家")));
    QCOMPARE(QDir(run.folder.Path("gip/'refused")).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void EntryStateTest::aNameCutShortShowsWholeBeforeTheState() {
    Running run;
    const QString name = Text("実家の居間にある古いデスクトップパソコン (backup)");
    run.folder.Write("ddns.tbl", Record(name.toUtf8()));
    CtolvaApp narrow;
    narrow.InitInstance();
    QVERIFY(QTest::qWaitForWindowExposed(narrow.GetMainWnd()));
    VudadiZori* view = narrow.GetMainWnd()->GetActiveView();
    view->expandAll();
    QTreeWidgetItem* item = view->topLevelItem(0)->child(0);
    ModalHook::Push(Cancel());
    view->setCurrentItem(item);
    const QPoint at = view->visualItemRect(item).center();
    QHelpEvent tip(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(),
             tolva::FullTextTipDelegate::TipText(
                 name + Text("\n［未登録］まだ登録していません。\n次の処理で送信します。")));
}

void EntryStateTest::filesThatAreNoRegularFilesAreToldAndNeverBlock() {
    TolvaFolder folder;
    QVERIFY(QDir().mkpath(folder.Path("gip/'refused")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder.Path("gip/home")).constData(), 0644), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(folder.Path("gip/'refused/home")).constData(), 0644), 0);
    const EntryState state = tolva::ReadEntryState("home");
    QCOMPARE(state.cache, EntryState::Cache::kUnreadable);
    QVERIFY(!state.refusal);
    const QString status = tolva::DescribeEntryState("home", state).status;
    QVERIFY2(status.startsWith(Text("登録の状態を読み込めませんでした。(")) &&
                 status.endsWith(Text("「home」")),
             qPrintable(status));
    // Names the service keeps no files for are never looked up.
    for (const char* name : {"..", "a/b", "."}) {
        QCOMPARE(tolva::ReadEntryState(name).cache, EntryState::Cache::kNever);
    }
}

QTEST_MAIN(EntryStateTest)
#include "tst_entry_state.moc"
