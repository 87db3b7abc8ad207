// The public address the service last found, as Tolva shows it in the status bar while no entry
// is selected: read from the record the service leaves beside the address caches, with how the
// address was found or why it was not (and what to do) as the status bar's tooltip.
#include <sys/stat.h>
#include <unistd.h>
#include <QHelpEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QToolTip>
#include <QtTest>

#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/domains_core/detection_state.h"
#include "configurator/domains_core/entry_state.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/modal_runner.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// 2026/12/17 20:50 in Tokyo, where the tests run.
constexpr char kTime[] = "1797508205";
constexpr char kRecordPath[] = "gip/'detection";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray DetectionRecord(const QByteArray& address, const QByteArray& source,
                           const QByteArray& sites = "", const QByteArray& reason = "") {
    return "address=" + address + "\ntime=" + kTime + "\nsource=" + source + "\nsites=" + sites +
           "\nreason=" + reason + "\n";
}

const QByteArray kFound = DetectionRecord("203.0.113.7", "agreed", "api.ipify.org checkip.example");
const QString kNotChecked = Text("まだアドレスを確認していません。");
const QString kCannotRead = Text("アドレスの確認結果を読み込めませんでした。");

// The running application with one entry, in a folder with the given record (none when null).
class Running {
  public:
    explicit Running(const QByteArray& record) {
        tolva::test::WriteStandardProfiles(folder);
        folder.Write("ddns.tbl", Record("home"));
        if (!record.isNull()) {
            folder.Write(kRecordPath, record);
        }
        app.InitInstance();
        frame()->resize(900, 300);
        view()->expandAll();
    }

    CMainFrame* frame() { return app.GetMainWnd(); }
    VudadiZori* view() { return frame()->GetActiveView(); }
    QStatusBar* bar() { return frame()->GetStatusBar(); }
    QString status() { return bar()->currentMessage(); }

    // The tooltip the status bar shows when the mouse rests on it.
    QString Hover() {
        const QPoint at = bar()->rect().center();
        QHelpEvent tip(QEvent::ToolTip, at, bar()->mapToGlobal(at));
        QApplication::sendEvent(bar(), &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    // Selects the entry as a click does; its dialog is cancelled.
    void SelectEntry() {
        ModalHook::Push([](QDialog& dlg) { dlg.findChild<QPushButton*>("IDCANCEL")->click(); });
        view()->setCurrentItem(view()->topLevelItem(0)->child(0));
        QVERIFY(!ModalHook::Pending());
    }

    TolvaFolder folder;
    CtolvaApp app;
};

}  // namespace

class DetectionStateTest : public QObject {
    Q_OBJECT

  private slots:
    void statusBarTellsWhatWasFound_data();
    void statusBarTellsWhatWasFound();
    void aRecordThatCannotBeReadIsToldNeverTrusted_data();
    void aRecordThatCannotBeReadIsToldNeverTrusted();
    void readAgainWhenTheSelectionGoesAndTheWindowComesBack();
    void keysOfANewerServiceArePassedOver();
    void aSharedAddressIsToldWithWhatHelps_data();
    void aSharedAddressIsToldWithWhatHelps();
};

void DetectionStateTest::statusBarTellsWhatWasFound_data() {
    QTest::addColumn<QByteArray>("record");  // null: no record yet
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");

    const QString found = Text("現在のアドレスは 203.0.113.7 です（2026/12/17 20:50 確認）。");
    const QString notFound = Text("現在のアドレスを確認できませんでした（2026/12/17 20:50）。");
    const QString checkNetwork =
        Text("ネットワークの接続を確かめるか、設定 → 詳細設定で確認サイトを指定して下さい。");
    QTest::newRow("local interface")
        << DetectionRecord("203.0.113.7", "local") << found
        << Text(
               "このコンピューターのネットワークインターフェースにあるアドレスです。"
               "確認サイトには問い合わせていません。");
    QTest::newRow("two sites agreed")
        << kFound << found
        << Text("2 つの確認サイト（api.ipify.org、checkip.example）の答えが一致しました。");
    QTest::newRow("one site answered")
        << DetectionRecord("203.0.113.7", "single", "api.ipify.org") << found
        << Text(
               "答えた確認サイトは api.ipify.org だけでした（確認サイトが複数あるときは、前回確認"
               "したアドレスと同じ答えだけを使います）。");
    QTest::newRow("the user's own site")
        << DetectionRecord("203.0.113.7", "user-site", "echo.example.jp") << found
        << Text("詳細設定で指定した確認サイト（echo.example.jp）の答えです。");
    QTest::newRow("no site answered")
        << DetectionRecord("", "none", "", "no-answer") << notFound
        << Text(
               "アドレスを答えた確認サイトがありませんでした（ネットワークにつながっていない、"
               "名前を解決できない、サイトが止まっている、など）。\n") +
               checkNetwork;
    QTest::newRow("the sites disagreed")
        << DetectionRecord("", "none", "", "disagree") << notFound
        << Text(
               "確認サイトの答えたアドレスが一致しなかったため、どのアドレスも使っていません"
               "（誤った答えを返すサイトがあるおそれがあります）。\n"
               "設定 → 詳細設定の「アドレスを確認」で確かめるか、信頼できる確認サイトを"
               "指定して下さい。");
    const QString lonelyTip = Text(
        "使っていません（ほかのサイトに届かない間に、誤った答えを返すサイトや乗っ取られたサイト"
        "が登録先を変えてしまうのを防ぐためです）。\n"
        "ほかの確認サイトに届かない理由（ネットワーク、ファイアウォール、サイトの停止など）を"
        "確かめるか、設定 → 詳細設定で信頼できる確認サイトを指定して下さい。");
    const QString unconfirmed = Text(
        "答えた確認サイトが 1 つだけで、前回のアドレスと違うため、アドレスを使っていません"
        "（2026/12/17 20:50）。");
    QTest::newRow("a lone answer other than the last address")
        << DetectionRecord("", "none", "", "unconfirmed") + "last=203.0.113.7\n"
        << unconfirmed
        << Text(
               "答えた確認サイトは 1 つだけで、その答えは前回確認したアドレス（203.0.113.7）と"
               "違うため、") +
               lonelyTip;
    QTest::newRow("a lone answer with no address found before")
        << DetectionRecord("", "none", "", "unconfirmed") << unconfirmed
        << Text("答えた確認サイトは 1 つだけで、その答えは前回確認したアドレスがないため、") +
               lonelyTip;
    QTest::newRow("no IPv4 route")
        << DetectionRecord("", "none", "", "no-ipv4") << notFound
        << Text(
               "このコンピューターには IPv4 でインターネットに出る経路がないため、確認サイトに"
               "問い合わせられませんでした（確認サイトには IPv4 だけで問い合わせます。IPv6 だけの"
               "回線か、ネットワークにつながっていません）。\n") +
               checkNetwork;
    QTest::newRow("a reason of a newer service")
        << DetectionRecord("", "none", "", "rate-limited") << notFound << checkNetwork;
    QTest::newRow("not checked yet")
        << QByteArray() << kNotChecked
        << Text("サービスが動いていれば、次の処理でグローバルアドレスを確認します。");
}

void DetectionStateTest::statusBarTellsWhatWasFound() {
    QFETCH(QByteArray, record);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    Running run(record);
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.status(), status);
    QCOMPARE(run.Hover(), tolva::FullTextTipDelegate::TipText(tip));
    // The status bar shows one sentence.
    QVERIFY(!status.contains('\n'));
    QCOMPARE(status.count(Text("。")), 1);
}

void DetectionStateTest::aRecordThatCannotBeReadIsToldNeverTrusted_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("kind");  // "file", or what to make at the record's place

    auto row = [](const char* name, const QByteArray& record, const char* kind = "file") {
        QTest::newRow(name) << record << QString::fromLatin1(kind);
    };
    row("no time", "address=203.0.113.7\nsource=agreed\nsites=a b\n");
    row("no address", "time=1797508205\nsource=none\nreason=no-answer\n");
    row("no source", "address=203.0.113.7\ntime=1797508205\n");
    row("unknown source", DetectionRecord("203.0.113.7", "guessed"));
    row("a time that is no number", QByteArray(kFound).replace(kTime, "-5"));
    row("a leading zero", DetectionRecord("203.0.113.07", "agreed"));
    row("a number over 255", DetectionRecord("203.0.113.256", "agreed"));
    row("three numbers", DetectionRecord("203.0.113", "agreed"));
    row("an IPv6 address", DetectionRecord("2001:db8::7", "agreed"));
    row("a found source without an address", DetectionRecord("", "single", "api.ipify.org"));
    row("nothing found but an address", DetectionRecord("203.0.113.7", "none"));
    row("a key twice", kFound + "address=198.51.100.1\n");
    row("no line end at the end", kFound.chopped(1));
    row("a line without a key", kFound + "garbage\n");
    row("garbage", QByteArray("\x7f"
                              "ELF\x02\x01\x01\0\0\0\n",
                              11));
    row("a carriage return", QByteArray(kFound).replace('\n', "\r\n"));
    row("empty", "");
    row("oversized", kFound + "padding=" + QByteArray(tolva::kStateFileBytes, 'x') + "\n");
    row("a symbolic link to a good record", kFound, "symlink");
    row("a directory", {}, "directory");
    row("a fifo", {}, "fifo");
}

// Whatever is at the record's place, the status bar says it cannot be read and shows no
// address; nothing blocks and nothing is written.
void DetectionStateTest::aRecordThatCannotBeReadIsToldNeverTrusted() {
    QFETCH(QByteArray, record);
    QFETCH(QString, kind);
    TolvaFolder folder;
    const QByteArray path = QFile::encodeName(folder.Path(kRecordPath));
    QVERIFY(QDir().mkpath(folder.Path("gip")));
    if (kind == "file") {
        folder.Write(kRecordPath, record);
    } else if (kind == "symlink") {
        folder.Write("gip/good", record);
        QCOMPARE(::symlink("good", path.constData()), 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(folder.Path(kRecordPath)));
    } else {
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    }
    struct stat before {};
    QCOMPARE(::lstat(path.constData(), &before), 0);
    const tolva::DetectionState state = tolva::ReadDetectionState();
    QVERIFY(state.file == tolva::DetectionState::File::kDamaged ||
            state.file == tolva::DetectionState::File::kUnreadable);
    const tolva::DetectionTexts texts = tolva::DescribeDetection(state);
    QVERIFY2(texts.status.startsWith(kCannotRead), qPrintable(texts.status));
    QVERIFY(!texts.status.contains("203.0.113"));
    QVERIFY(!texts.tip.contains("203.0.113"));
    struct stat after {};
    QCOMPARE(::lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_size, before.st_size);
}

void DetectionStateTest::readAgainWhenTheSelectionGoesAndTheWindowComesBack() {
    Running run(QByteArray{});
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    QCOMPARE(run.status(), kNotChecked);
    // An entry's state takes the status bar, and its tooltip holds the whole state line.
    run.SelectEntry();
    QVERIFY(run.status().startsWith(Text("「home」 ")));
    QCOMPARE(run.bar()->toolTip(), run.status());
    // The service ran a pass meanwhile; the selection goes.
    run.folder.Write(kRecordPath, kFound);
    run.view()->clearSelection();
    const QString found = Text("現在のアドレスは 203.0.113.7 です（2026/12/17 20:50 確認）。");
    QCOMPARE(run.status(), found);
    QVERIFY(run.bar()->toolTip().contains(Text("一致しました")));
    // Another pass found nothing; the user comes back to the window.
    run.folder.Write(kRecordPath, DetectionRecord("", "none", "", "disagree"));
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(run.frame(), &activate);
    QCOMPARE(run.status(), Text("現在のアドレスを確認できませんでした（2026/12/17 20:50）。"));
    QVERIFY(run.bar()->toolTip().contains(Text("一致しなかった")));
}

void DetectionStateTest::keysOfANewerServiceArePassedOver() {
    TolvaFolder folder;
    folder.Write(kRecordPath,
                 "tries=3\nsource=single\nsites=api.ipify.org\naddress=198.51.100.9\n"
                 "time=1797508205\nnote=with = signs\n");
    const tolva::DetectionState state = tolva::ReadDetectionState();
    QCOMPARE(state.file, tolva::DetectionState::File::kRead);
    QCOMPARE(state.detection.address, QByteArray("198.51.100.9"));
    QCOMPARE(state.detection.sites, QByteArrayList{"api.ipify.org"});
    QCOMPARE(tolva::DescribeDetection(state).status,
             Text("現在のアドレスは 198.51.100.9 です（2026/12/17 20:50 確認）。"));
}

void DetectionStateTest::aSharedAddressIsToldWithWhatHelps_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("first");  // how the status begins
    QTest::newRow("an address found") << kFound + "shared=100.64.5.6\n"
                                      << Text("現在のアドレスは 203.0.113.7 です");
    QTest::newRow("none found") << DetectionRecord("", "none", "", "no-answer") +
                                       "shared=100.127.0.1\n"
                                << Text("現在のアドレスを確認できませんでした");
}

// The route leaves from the shared address space: the status bar says that the ISP shares the
// address and nothing outside can reach it, and its tooltip what helps.
void DetectionStateTest::aSharedAddressIsToldWithWhatHelps() {
    QFETCH(QByteArray, record);
    QFETCH(QString, first);
    Running run(record);
    QVERIFY(QTest::qWaitForWindowExposed(run.frame()));
    const QString status = run.frame()->GetStatusBar()->currentMessage();
    QVERIFY2(status.startsWith(first), qPrintable(status));
    const QString shared = Text(
        "プロバイダーがこの IPv4 アドレスをほかの利用者と共有している（CGNAT）ため、外部からは"
        "接続できません。");
    const tolva::DetectionTexts texts = tolva::DescribeDetection(tolva::ReadDetectionState());
    QVERIFY2(texts.status.endsWith(QLatin1Char(' ') + shared), qPrintable(texts.status));
    const QByteArray route = record.mid(record.indexOf("shared=") + 7).trimmed();
    QVERIFY2(texts.tip.contains(QString::fromLatin1(route)), qPrintable(texts.tip));
    QVERIFY(texts.tip.contains(Text("IPv6 を使うか、プロバイダーの固定 IP アドレスのオプション")));
    // The bar cuts the text to its width; the whole of it is in the tooltip.
    QVERIFY2(run.Hover().contains(Text("外部からは接続できません")), qPrintable(run.Hover()));

    // Without the line nothing is said of sharing; a value that is no address is passed over.
    for (const QByteArray& other : {QByteArray(kFound), kFound + "shared=garbage\n"}) {
        run.folder.Write(kRecordPath, other);
        const tolva::DetectionTexts plain = tolva::DescribeDetection(tolva::ReadDetectionState());
        QVERIFY(!plain.status.contains(Text("共有")));
        QVERIFY(!plain.tip.contains(Text("共有")));
    }
}

QTEST_MAIN(DetectionStateTest)
#include "tst_detection_state.moc"
