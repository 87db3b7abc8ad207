// The tree's marks: each entry's item shows its state as a mark and a tooltip from what the
// service leaves in gip/ and log/, without being selected; the status bar leads with what holds
// an entry back, cut to the design's narrow window; a refused entry changed in an earlier run is
// told as changed after a restart.
#include <sys/stat.h>
#include <sys/time.h>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolTip>
#include <QtTest>

#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/state_marks.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/domains_core/entry_state.h"
#include "configurator/domains_core/pass_log.h"
#include "configurator/domains_core/refusal_memory.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/modal_runner.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::EntryCondition;
using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// 2025/01/07 09:05 in Tokyo, where the tests run; the log is written in its standard time.
constexpr qint64 kRefusedAt = 1736208300;
constexpr qint64 kPassAt = kRefusedAt + 3600;  // 10:05:00
constexpr char kPassStamp[] = "[07/Jan/2025:10:05:00] ";
constexpr char kEarlierStamp[] = "[07/Jan/2025:09:05:00] ";
constexpr int kTokyoOffset = 9 * 3600;
// The window's size as Tolva opens it.
constexpr int kDesignWidth = 200;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray Hold(const QByteArray& state, qint64 time, qint64 until, const QByteArray& text) {
    return "state=" + state + "\ntime=" + QByteArray::number(time) +
           "\nuntil=" + QByteArray::number(until) + "\nfingerprint=" + QByteArray(64, 'c') +
           "\ntext=" + text + "\n";
}

void SetModified(const TolvaFolder& folder, const QString& relative, qint64 when) {
    const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ::utimes(QFile::encodeName(folder.Path(relative)).constData(), times);
}

QByteArray Disabled(const QByteArray& name) {
    return Record(name).replace(" 1 28 ", " 0 28 ");
}

// The application on a folder as the service leaves it after a pass at kPassAt: one entry per
// state. The table was last written before the refusal.
class Running {
  public:
    explicit Running(int width = 1600) {
        tolva::test::WriteStandardProfiles(folder);
        folder.Write("ddns.tbl", Record("reg") + Record("new") + Record("failed") +
                                     Record("refused") + Record("paused") + Disabled("off") +
                                     Record("unreadable"));
        SetModified(folder, "ddns.tbl", kRefusedAt - 60);
        for (const char* name : {"reg", "failed", "refused", "off"}) {
            folder.Write(QString("gip/") + name, "203.0.113.7");
        }
        folder.Write("gip/'refused/refused", Hold("refused", kRefusedAt, 0, "badauth"));
        const qint64 until = QDateTime::currentSecsSinceEpoch() + 1800;
        folder.Write("gip/'refused/paused", Hold("paused", until - 1800, until, "911"));
        QDir().mkpath(folder.Path("gip"));
        ::mkfifo(QFile::encodeName(folder.Path("gip/unreadable")).constData(), 0644);
        folder.Write("gip/'detection", "address=203.0.113.7\ntime=" + QByteArray::number(kPassAt) +
                                           "\nsource=agreed\nsites=a.example b.example\n");
        // An earlier pass failed for "reg"; the last one for "failed" only.
        folder.Write("log/250107.log", QByteArray(kEarlierStamp) + "GetGlobalIP = 203.0.113.7\n" +
                                           kEarlierStamp + "Fail reg. (203.0.113.7)\n" +
                                           kPassStamp + "GetGlobalIP = 203.0.113.7\n" + kPassStamp +
                                           "myprov skipped. (203.0.113.7)\n" + kPassStamp +
                                           "Fail failed. (203.0.113.7)\n" + kPassStamp +
                                           "refused refused. (badauth)\n");
        app.InitInstance();
        frame()->resize(width, 400);
    }

    CMainFrame* frame() { return app.GetMainWnd(); }
    VudadiZori* view() { return frame()->GetActiveView(); }
    QTreeWidgetItem* item(const char* name) {
        return view()->FindChildItem(view()->topLevelItem(0), Text(name));
    }
    EntryCondition condition(const char* name) {
        return static_cast<EntryCondition>(item(name)->data(0, VudadiZori::kConditionRole).toInt());
    }
    // The tooltip that opens when the mouse rests on the item, selected or not.
    QString Hover(QTreeWidgetItem* target) {
        view()->expandAll();
        QWidget* viewport = view()->viewport();
        const QPoint at = view()->visualItemRect(target).center();
        QHelpEvent tip(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    TolvaFolder folder;
    CtolvaApp app;
};

void Cancel(QDialog& dlg) {
    dlg.findChild<QPushButton*>("IDCANCEL")->click();
}

}  // namespace

class EntryMarksTest : public QObject {
    Q_OBJECT

  private slots:
    void eachStateHasItsMarkAndTooltip_data();
    void eachStateHasItsMarkAndTooltip();
    void theTopItemExplainsTheMarks();
    void theLastLoggedPassTellsFailures();
    void theNarrowStatusBarLeadsWithTheRefusal();
    void aRefusedEntryChangedInAnEarlierRunIsToldAsChanged();
    void aRegisteredEntryChangedIsToldUntilTheServiceRegistersItAgain();
};

void EntryMarksTest::eachStateHasItsMarkAndTooltip_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("condition");
    QTest::addColumn<QString>("tip");

    const QString registered = Text("203.0.113.7 を登録しました（2025/01/06 12:34）。");
    const auto row = [](const char* name, EntryCondition condition, const QString& tip) {
        QTest::newRow(name) << Text(name) << static_cast<int>(condition) << tip;
    };
    row("reg", EntryCondition::kRegistered, Text("［登録済み］203.0.113.7 を登録しました（"));
    row("new", EntryCondition::kNeverRegistered,
        Text("［未登録］まだ登録していません。\n次の処理で送信します。"));
    row("failed", EntryCondition::kFailed,
        Text("［前回失敗］前回の処理（2025/01/07 10:05）で登録できませんでした。\n"
             "203.0.113.7 を登録しました（"));
    row("refused", EntryCondition::kRefused,
        Text("［拒否］プロバイダーに拒否されたため、送信を止めています（badauth：ユーザー名かパスワ"
             "ードが違います）。\n203.0.113.7 を登録しました（"));
    row("paused", EntryCondition::kPaused, Text("［一時停止］プロバイダーの求めにより、"));
    row("off", EntryCondition::kDisabled,
        Text("［自動処理オフ］「自動処理する」がオフのため、送信しません。\n"
             "203.0.113.7 を登録しました（"));
    row("unreadable", EntryCondition::kUnreadable,
        Text("［状態不明］登録の状態を読み込めませんでした。("));
}

void EntryMarksTest::eachStateHasItsMarkAndTooltip() {
    QFETCH(QString, name);
    QFETCH(int, condition);
    QFETCH(QString, tip);
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QTreeWidgetItem* item = run.item(name.toUtf8().constData());
    QVERIFY(item != nullptr);
    QCOMPARE(item->data(0, VudadiZori::kConditionRole).toInt(), condition);
    QCOMPARE(item->icon(0).cacheKey(),
             tolva::MarkIcon(static_cast<EntryCondition>(condition)).cacheKey());
    QVERIFY2(item->toolTip(0).startsWith(tip), qPrintable(item->toolTip(0)));
    // Shown on hover with nothing selected: no editor had to open first.
    QVERIFY(run.view()->GetSelectedItem() == nullptr);
    QCOMPARE(run.Hover(item), tolva::FullTextTipDelegate::TipText(item->toolTip(0)));
    QCOMPARE(ModalHook::RunCount(), 0);
    // The marks differ from state to state, and each is drawn sharp at a scale of 2.
    const QPixmap twice =
        tolva::MarkIcon(static_cast<EntryCondition>(condition)).pixmap(QSize(16, 16), 2.0);
    QCOMPARE(twice.size(), QSize(32, 32));
    const QImage image = twice.toImage();
    QVERIFY(image.pixelColor(16, 16).alpha() > 0 || image.pixelColor(8, 8).alpha() > 0);
}

void EntryMarksTest::theTopItemExplainsTheMarks() {
    Running run;
    const QString legend = run.view()->topLevelItem(0)->toolTip(0);
    for (int i = 0; i < tolva::kEntryConditionCount; ++i) {
        const tolva::ConditionTexts& texts = tolva::TextsOf(static_cast<EntryCondition>(i));
        QVERIFY2(legend.contains(Text(texts.mark) + Text(" … ") + Text(texts.name)), texts.name);
    }
    QList<qint64> keys;
    for (int i = 0; i < tolva::kEntryConditionCount; ++i) {
        const QImage image =
            tolva::MarkIcon(static_cast<EntryCondition>(i)).pixmap(QSize(16, 16)).toImage();
        keys.append(qHashBits(image.constBits(), image.sizeInBytes()));
    }
    QCOMPARE(QSet<qint64>(keys.begin(), keys.end()).size(), tolva::kEntryConditionCount);
}

// The log tells the failures of its last pass; a log that stopped before the service's last pass
// (logging turned off since) tells nothing.
void EntryMarksTest::theLastLoggedPassTellsFailures() {
    const QByteArray log = QByteArray(kEarlierStamp) + "GetGlobalIP = \n" + kEarlierStamp +
                           "Fail a. (203.0.113.7)\n" + kPassStamp + "GetGlobalIP = 203.0.113.7\n" +
                           kPassStamp + "Fail b. (x). (203.0.113.7)\n" + kPassStamp +
                           "Success c. (203.0.113.7)\n" + kPassStamp + "Fail d. (\n";
    const auto pass = tolva::ParseLastLoggedPass(log, kTokyoOffset);
    QVERIFY(pass);
    QCOMPARE(pass->started.toSecsSinceEpoch(), kPassAt);
    QCOMPARE(pass->failed, (QSet<QByteArray>{"b. (x)"}));
    QVERIFY(
        !tolva::ParseLastLoggedPass("[07/Jan/2025:10:05:00] Fail a. (1.2.3.4)\n", kTokyoOffset));

    Running run;
    const auto at = [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); };
    QVERIFY(tolva::ReadLastLoggedPass(at(kPassAt)));
    QVERIFY(tolva::ReadLastLoggedPass(std::nullopt));
    QVERIFY(!tolva::ReadLastLoggedPass(at(kPassAt + 3600)));
    // The service ran a pass since without logging: "failed" is no longer told as failed.
    run.folder.Write("gip/'detection",
                     "address=203.0.113.7\ntime=" + QByteArray::number(kPassAt + 3600) +
                         "\nsource=agreed\nsites=a.example b.example\n");
    run.view()->RefreshStates();
    QCOMPARE(run.condition("failed"), EntryCondition::kRegistered);
}

// At the size the window opens with, the status bar still shows that the entry is refused; the
// whole line is its tooltip.
void EntryMarksTest::theNarrowStatusBarLeadsWithTheRefusal() {
    Running run(kDesignWidth);
    run.frame()->resize(kDesignWidth, 300);
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.frame()->width(), kDesignWidth);
    run.view()->expandAll();
    ModalHook::Push(Cancel);
    run.view()->setCurrentItem(run.item("refused"));
    QStatusBar* bar = run.frame()->GetStatusBar();
    const QString shown = bar->currentMessage();
    QVERIFY2(shown.contains(Text("拒否")) && shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(QFontMetrics(bar->font()).horizontalAdvance(shown) <= bar->width());
    const QString whole = Text(
        "プロバイダーに拒否されたため、送信を止めています（badauth：ユーザー名かパスワードが違い"
        "ます）。「refused」 203.0.113.7 を登録しました（");
    QVERIFY2(bar->toolTip().startsWith(whole), qPrintable(bar->toolTip()));
    // A wider window shows more of the same line.
    run.frame()->resize(1600, 300);
    QTRY_VERIFY(bar->currentMessage().startsWith(whole));
}

// The service holds a refused entry back only while it stands as refused. A change saved in one
// run is still told after Tolva starts again, and a change back to the refused values is refused.
void EntryMarksTest::aRefusedEntryChangedInAnEarlierRunIsToldAsChanged() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.condition("refused"), EntryCondition::kRefused);
    const auto setPassword = [](const char* password) {
        return [password](QDialog& dlg) {
            dlg.findChild<QLineEdit*>("IDC_PASSWORD")->setText(password);
            dlg.findChild<QPushButton*>("IDOK")->click();
        };
    };
    run.view()->expandAll();
    ModalHook::Push(setPassword("n3w"));
    run.view()->setCurrentItem(run.item("refused"));
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(run.condition("refused"), EntryCondition::kChangedSinceRefusal);

    CtolvaApp again;
    again.InitInstance();
    VudadiZori* view = again.GetMainWnd()->GetActiveView();
    QTreeWidgetItem* item = view->FindChildItem(view->topLevelItem(0), "refused");
    QCOMPARE(static_cast<EntryCondition>(item->data(0, VudadiZori::kConditionRole).toInt()),
             EntryCondition::kChangedSinceRefusal);
    QVERIFY(item->toolTip(0).startsWith(
        Text("［変更済み］送信を止められた後に登録内容が変更されました。次の処理で送信します。")));
    QCOMPARE(item->icon(0).cacheKey(),
             tolva::MarkIcon(EntryCondition::kChangedSinceRefusal).cacheKey());

    // Back to the password that was refused: the service holds it back again.
    view->expandAll();
    ModalHook::Push(setPassword("pass"));
    view->setCurrentItem(item);
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(static_cast<EntryCondition>(item->data(0, VudadiZori::kConditionRole).toInt()),
             EntryCondition::kRefused);

    // The memory's digests cover the passwords: the file is the user's alone and holds no
    // password.
    QFile memory(tolva::RefusalMemoryPath());
    QCOMPARE(memory.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(memory.open(QIODevice::ReadOnly));
    const QByteArray text = memory.readAll();
    QVERIFY(!text.contains("pass"));
    QVERIFY(!text.contains("n3w"));
}

// The service keeps what it registered and sends an entry saved with other values under the same
// name at the next pass; Tolva tells so, also after it starts again, and the registration that
// follows ends it.
void EntryMarksTest::aRegisteredEntryChangedIsToldUntilTheServiceRegistersItAgain() {
    Running run;
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.condition("reg"), EntryCondition::kRegistered);
    run.view()->expandAll();
    ModalHook::Push([](QDialog& dlg) {
        dlg.findChild<QLineEdit*>("IDC_PASSWORD")->setText("n3w");
        dlg.findChild<QPushButton*>("IDOK")->click();
    });
    run.view()->setCurrentItem(run.item("reg"));
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(run.condition("reg"), EntryCondition::kChangedSinceRegistration);

    const auto conditionAfterStart = [] {
        CtolvaApp again;
        again.InitInstance();
        VudadiZori* view = again.GetMainWnd()->GetActiveView();
        QTreeWidgetItem* item = view->FindChildItem(view->topLevelItem(0), "reg");
        return std::pair(
            static_cast<EntryCondition>(item->data(0, VudadiZori::kConditionRole).toInt()),
            item->toolTip(0));
    };
    const auto [changed, tip] = conditionAfterStart();
    QCOMPARE(changed, EntryCondition::kChangedSinceRegistration);
    QVERIFY2(tip.startsWith(Text("［変更後未送信］登録した後に登録内容が変更されました。")),
             qPrintable(tip));
    QVERIFY(tip.contains(Text("203.0.113.7 を登録しました")));

    // The next pass registers the entry as it now stands.
    run.folder.Write("gip/reg", "203.0.113.7");
    SetModified(run.folder, "gip/reg", QDateTime::currentSecsSinceEpoch() + 60);
    QCOMPARE(conditionAfterStart().first, EntryCondition::kRegistered);
}

QTEST_MAIN(EntryMarksTest)
#include "tst_entry_marks.moc"
