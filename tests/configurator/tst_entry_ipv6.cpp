// IPv6 in Tolva: the entry dialog's 「登録するアドレス」 offers IPv6 only for a profile that takes
// an IPv6 address (reqip6= or url6=), saves the choice as the seventh word of the table's line 3
// and shows it again; an entry that registers IPv6 shows its last registered IPv6 address in its
// tooltip and the status bar, and the status bar with no entry selected shows the IPv6 address
// the service last found beside the IPv4 one.
#include <sys/time.h>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "configurator/domains/entry_dlg.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::TolvaFolder;

namespace {

// 2025/01/06 12:34 and 2026/12/17 20:50 in Tokyo, where the tests run.
constexpr qint64 kRegistered = 1736134440;
constexpr char kDetected[] = "1797508205";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

using tolva::test::Child;

QComboBox& Addresses(const QDialog& dlg) {
    return Child<QComboBox>(dlg, "IDC_ADDRESSES");
}

void WriteShipped(const TolvaFolder& folder, const char* name) {
    QFile file(QStringLiteral(TAMSEL_SOURCE_DIR "/tbl/%1.ini").arg(QLatin1String(name)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    folder.Write(QStringLiteral("tbl/%1.ini").arg(QLatin1String(name)), file.readAll());
}

// The shipped DuckDNS, dynv6, Cloudflare and Dyn profiles, and three of the test's own.
void WriteProfiles(const TolvaFolder& folder) {
    for (const char* name : {"duckdns", "dynv6", "cloudflare", "dyndns"}) {
        WriteShipped(folder, name);
    }
    folder.Write("tbl/own6.ini",
                 "name=Own\nurl=https://example.jp/u\nurl6=https://v6.example.jp/u\n"
                 "fields=subdomain,setpassword\n[DOMAINLIST]\n");
    folder.Write("tbl/composed4.ini",
                 "name=Composed\nurl=https://example.jp/u\nbody={\"a\":\"{address}\"}\nipv6=0\n"
                 "fields=subdomain\n[DOMAINLIST]\n");
    folder.Write("tbl/empty6.ini",
                 "name=Empty\nurl=https://example.jp/u\nreqip6=\nfields=subdomain\n[DOMAINLIST]\n");
}

// Chooses a provider from the list, as the user does.
void ChooseProvider(QDialog& dlg, const QString& provider) {
    auto& box = Child<QComboBox>(dlg, "IDC_PROVIDER");
    box.addItem(provider);
    box.setCurrentIndex(box.count() - 1);
    emit box.activated(box.count() - 1);
}

// The entry's values typed for each provider the cases use.
void TypeFor(QDialog& dlg, const QString& provider) {
    Child<QLineEdit>(dlg, "IDC_NAME").setText("home");
    Child<QLineEdit>(dlg, "IDC_INTERVAL").setText("28");
    ChooseProvider(dlg, provider);
    Child<QLineEdit>(dlg, "IDC_SUBDOMAIN")
        .setText(provider == "dynv6" ? QStringLiteral("myhome.dynv6.net")
                                     : QStringLiteral("myhome"));
    Child<QLineEdit>(dlg, "IDC_SETPASSWORD").setText("token");
    if (provider == "duckdns") {
        Child<QComboBox>(dlg, "IDC_DOMAIN").setEditText("duckdns.org");
    }
}

// The cache the service leaves for an address, modified when it was registered.
void WriteCache(const TolvaFolder& folder, const QString& path, const QByteArray& address) {
    folder.Write(path, address);
    const timeval times[2] = {{static_cast<time_t>(kRegistered), 0},
                              {static_cast<time_t>(kRegistered), 0}};
    ::utimes(QFile::encodeName(folder.Path(path)).constData(), times);
}

// The running application on a table, with the status bar wide enough for whole lines.
class Running {
  public:
    explicit Running(const QByteArray& table) {
        WriteProfiles(folder);
        folder.Write("ddns.tbl", table);
    }
    void Start() {
        app.InitInstance();
        frame()->resize(1600, 300);
        view()->expandAll();
    }
    CMainFrame* frame() { return app.GetMainWnd(); }
    VudadiZori* view() { return frame()->GetActiveView(); }
    QTreeWidgetItem* item(const char* name) {
        return view()->FindChildItem(view()->topLevelItem(0), Text(name));
    }
    QString status() { return frame()->GetStatusBar()->currentMessage(); }
    void Select(QTreeWidgetItem* target) {
        ModalHook::Push([](QDialog& dlg) { Child<QPushButton>(dlg, "IDCANCEL").click(); });
        view()->setCurrentItem(target);
        QVERIFY(!ModalHook::Pending());
    }

    TolvaFolder folder;
    CtolvaApp app;
};

}  // namespace

class EntryIPv6Test : public QObject {
    Q_OBJECT

  private slots:
    void choiceOfferedOnlyWhereTheProfileTakesIPv6_data();
    void choiceOfferedOnlyWhereTheProfileTakesIPv6();
    void choiceSavedAsTheSeventhWordAndShownAgain_data();
    void choiceSavedAsTheSeventhWordAndShownAgain();
    void providerWithoutIPv6ResetsTheChoice();
    void entryTellsItsIPv6Registration_data();
    void entryTellsItsIPv6Registration();
    void statusBarTellsTheDetectedIPv6Address_data();
    void statusBarTellsTheDetectedIPv6Address();
};

void EntryIPv6Test::choiceOfferedOnlyWhereTheProfileTakesIPv6_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("offered");
    QTest::newRow("DuckDNS: reqip6=") << "duckdns" << true;
    QTest::newRow("dynv6: reqip6=") << "dynv6" << true;
    QTest::newRow("url6=") << "own6" << true;
    QTest::newRow("Cloudflare: ipv6=1") << "cloudflare" << true;
    QTest::newRow("ipv6=0") << "composed4" << false;
    QTest::newRow("Dyn: neither key") << "dyndns" << false;
    QTest::newRow("reqip6= without a name") << "empty6" << false;
    QTest::newRow("no provider yet") << "" << false;
}

// Offered, the box lists the three choices; not offered, it is greyed out at IPv4 and its
// tooltip says why.
void EntryIPv6Test::choiceOfferedOnlyWhereTheProfileTakesIPv6() {
    QFETCH(QString, provider);
    QFETCH(bool, offered);
    TolvaFolder folder;
    WriteProfiles(folder);
    CEntryDlg dlg;
    dlg.m_strProvider = provider;
    dlg.UpdateData(false);
    QComboBox& box = Addresses(dlg);
    QCOMPARE(box.count(), 3);
    QCOMPARE(box.itemText(0), QString("IPv4"));
    QCOMPARE(box.itemText(1), QString("IPv6"));
    QCOMPARE(box.itemText(2), Text("IPv4 と IPv6"));
    QCOMPARE(box.isEnabled(), offered);
    QCOMPARE(box.currentIndex(), 0);
    if (offered) {
        QCOMPARE(box.toolTip(), QString());
    } else if (provider.isEmpty()) {
        QVERIFY2(box.toolTip().contains(Text("IPv6 アドレスを受け付けるプロバイダーを選ぶと")),
                 qPrintable(box.toolTip()));
    } else {
        QVERIFY2(box.toolTip().contains(Text("「%1」は IPv6 アドレスを受け付けないため、IPv4 "
                                             "だけを登録します")
                                            .arg(provider)),
                 qPrintable(box.toolTip()));
    }
}

void EntryIPv6Test::choiceSavedAsTheSeventhWordAndShownAgain_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QByteArray>("line3");
    QTest::newRow("DuckDNS, IPv6")
        << "duckdns" << 1 << QByteArray("duckdns 1 28 myhome token duckdns.org 6");
    QTest::newRow("DuckDNS, both")
        << "duckdns" << 2 << QByteArray("duckdns 1 28 myhome token duckdns.org 46");
    QTest::newRow("DuckDNS, IPv4: no seventh word")
        << "duckdns" << 0 << QByteArray("duckdns 1 28 myhome token duckdns.org");
    // dynv6 takes no domain: the domain gets the placeholder the seventh word needs before it.
    QTest::newRow("dynv6, IPv6") << "dynv6" << 1
                                 << QByteArray("dynv6 1 28 myhome.dynv6.net token - 6");
    QTest::newRow("dynv6, IPv4") << "dynv6" << 0
                                 << QByteArray("dynv6 1 28 myhome.dynv6.net token ");
}

// Through the real application: 新規 saves the choice in ddns.tbl; a new run reads the table and
// its dialog shows the choice again, and OK there writes the same table.
void EntryIPv6Test::choiceSavedAsTheSeventhWordAndShownAgain() {
    QFETCH(QString, provider);
    QFETCH(int, choice);
    QFETCH(QByteArray, line3);
    Running run("");
    run.Start();
    ModalHook::Push([&](QDialog& dlg) {
        TypeFor(dlg, provider);
        Addresses(dlg).setCurrentIndex(choice);
        Child<QPushButton>(dlg, "IDOK").click();
    });
    run.app.GetDocument()->OnDdnsNew();
    QVERIFY(!ModalHook::Pending());
    const auto& shown = MessageBoxHook::Shown();
    QVERIFY2(shown.empty(), shown.empty() ? "" : qPrintable(shown[0].text));
    const QByteArray table = run.folder.Read("ddns.tbl");
    QCOMPARE(table, "home\n\n" + line3 + "\n \n");

    CtolvaApp again;
    again.InitInstance();
    int reopened = -1;
    bool enabled = false;
    ModalHook::Push([&](QDialog& dlg) {
        reopened = Addresses(dlg).currentIndex();
        enabled = Addresses(dlg).isEnabled();
        Child<QPushButton>(dlg, "IDOK").click();
    });
    VudadiZori* view = again.GetMainWnd()->GetActiveView();
    view->expandAll();
    view->setCurrentItem(view->topLevelItem(0)->child(0));
    QVERIFY(!ModalHook::Pending());
    QCOMPARE(reopened, choice);
    QVERIFY(enabled);
    QCOMPARE(again.GetDocument()->m_pEntry[0]->szAddresses, QByteArray(choice == 0   ? ""
                                                                       : choice == 1 ? "6"
                                                                                     : "46"));
    QCOMPARE(run.folder.Read("ddns.tbl"), table);
}

// An IPv6 choice made for DuckDNS goes back to IPv4 when No-IP is chosen instead, and stays
// when another provider that takes IPv6 is chosen.
void EntryIPv6Test::providerWithoutIPv6ResetsTheChoice() {
    TolvaFolder folder;
    WriteProfiles(folder);
    CEntryDlg dlg;
    CDomainEntry entry;
    entry.szProvider = "duckdns";
    entry.szAddresses = kIPv4AndIPv6;
    dlg.SetEntry(entry);
    dlg.UpdateData(false);
    QComboBox& box = Addresses(dlg);
    QCOMPARE(box.currentIndex(), 2);
    ChooseProvider(dlg, "dynv6");
    QVERIFY(box.isEnabled());
    QCOMPARE(box.currentIndex(), 2);
    ChooseProvider(dlg, "dyndns");
    QVERIFY(!box.isEnabled());
    QCOMPARE(box.currentIndex(), 0);
    QVERIFY(!box.toolTip().isEmpty());
    ChooseProvider(dlg, "duckdns");
    QVERIFY(box.isEnabled());
    QCOMPARE(box.currentIndex(), 0);
    dlg.UpdateData(true);
    QCOMPARE(dlg.GetEntry().szAddresses, QByteArray());
}

void EntryIPv6Test::entryTellsItsIPv6Registration_data() {
    QTest::addColumn<QByteArray>("choice");  // the seventh word
    QTest::addColumn<bool>("ipv4Cache");
    QTest::addColumn<bool>("ipv6Cache");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");
    const QString ipv4 = Text("203.0.113.7 を登録しました（2025/01/06 12:34）。");
    const QString ipv6 = Text("IPv6 アドレス 2001:db8::10 を登録しました（2025/01/06 12:34）。");
    const QString advice = Text("アドレスが変わったときと、更新の間隔が過ぎたときに送り直します。");
    const QString never = Text("IPv6 アドレスはまだ登録していません。");
    QTest::newRow("both registered")
        << QByteArray(" 46") << true << true << Text("「home」 ") + ipv4 + " " + ipv6
        << Text("［登録済み］") + ipv4 + "\n" + ipv6 + "\n" + advice;
    QTest::newRow("both, IPv6 not yet")
        << QByteArray(" 46") << true << false << Text("「home」 ") + ipv4 + " " + never
        << Text("［登録済み］") + ipv4 + "\n" + never + "\n" + advice;
    // The service keeps no IPv4 cache for an entry that registers IPv6 alone.
    QTest::newRow("IPv6 alone, registered")
        << QByteArray(" 6") << false << true << Text("「home」 ") + ipv6
        << Text("［登録済み］") + ipv6 + "\n" + advice;
    QTest::newRow("IPv6 alone, not yet")
        << QByteArray(" 6") << false << false << Text("「home」 まだ登録していません。")
        << Text("［未登録］まだ登録していません。\n次の処理で送信します。");
    QTest::newRow("IPv4 alone: an IPv6 cache is not told")
        << QByteArray() << true << true << Text("「home」 ") + ipv4
        << Text("［登録済み］") + ipv4 + "\n" + advice;
}

// The entry's tooltip and, once selected, the status bar, from the fixture's caches.
void EntryIPv6Test::entryTellsItsIPv6Registration() {
    QFETCH(QByteArray, choice);
    QFETCH(bool, ipv4Cache);
    QFETCH(bool, ipv6Cache);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    Running run("home\n\nduckdns 1 28 myhome token duckdns.org" + choice + "\n \n");
    if (ipv4Cache) {
        WriteCache(run.folder, "gip/home", "203.0.113.7");
    }
    if (ipv6Cache) {
        WriteCache(run.folder, "gip/'ipv6-home", "2001:db8::10\n");
    }
    run.Start();
    QCOMPARE(run.item("home")->toolTip(0), tip);
    run.Select(run.item("home"));
    QCOMPARE(run.status(), status);
}

void EntryIPv6Test::statusBarTellsTheDetectedIPv6Address_data() {
    QTest::addColumn<QByteArray>("record");  // gip/'detection6; null: none
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tipEnd");
    const QString ipv4 = Text("現在のアドレスは 203.0.113.7 です（2026/12/17 20:50 確認）。");
    QTest::newRow("found")
        << "address=2001:db8::10\ntime=" + QByteArray(kDetected) + "\n"
        << ipv4 + Text(" IPv6 アドレスは 2001:db8::10 です（2026/12/17 20:50 確認）。")
        << Text("固定のアドレスです（一時アドレスは使いません）。");
    QTest::newRow("none found")
        << "address=\ntime=" + QByteArray(kDetected) + "\n"
        << ipv4 + Text(" IPv6 アドレスは見つかりませんでした（2026/12/17 20:50）。")
        << Text("IPv6 でインターネットにつながっているか確かめて下さい。");
    QTest::newRow("keys of a newer service passed over")
        << "source=local\naddress=2001:db8::10\ntime=" + QByteArray(kDetected) + "\n"
        << ipv4 + Text(" IPv6 アドレスは 2001:db8::10 です（2026/12/17 20:50 確認）。")
        << Text("固定のアドレスです（一時アドレスは使いません）。");
    QTest::newRow("no record: IPv4 alone") << QByteArray() << ipv4 << Text("答えが一致しました。");
    QTest::newRow("damaged record: IPv4 alone")
        << "address=not-an-address\ntime=" + QByteArray(kDetected) + "\n"
        << ipv4 << Text("答えが一致しました。");
}

// With no entry selected and with the top item selected.
void EntryIPv6Test::statusBarTellsTheDetectedIPv6Address() {
    QFETCH(QByteArray, record);
    QFETCH(QString, status);
    QFETCH(QString, tipEnd);
    Running run("home\n\nduckdns 1 28 myhome token duckdns.org 46\n \n");
    run.folder.Write("gip/'detection", "address=203.0.113.7\ntime=" + QByteArray(kDetected) +
                                           "\nsource=agreed\nsites=a.example b.example\n");
    if (!record.isNull()) {
        run.folder.Write("gip/'detection6", record);
    }
    run.Start();
    QCOMPARE(run.status(), status);
    QVERIFY2(run.frame()->GetStatusBar()->toolTip().contains(tipEnd),
             qPrintable(run.frame()->GetStatusBar()->toolTip()));
    run.view()->setCurrentItem(run.view()->topLevelItem(0));
    QCOMPARE(run.status(), status);
}

QTEST_MAIN(EntryIPv6Test)
#include "tst_entry_ipv6.moc"
