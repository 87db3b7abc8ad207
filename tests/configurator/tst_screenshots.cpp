// Renders the main window with a few entries, its menus, the entry dialog (also as three shipped
// profiles open it), the about box, the messages Tolva shows when something cannot be done, an
// entry's state in the status bar and as a tooltip, and the public address the service found in
// the status bar and its tooltip, and an entry's history window (also at scale 2, run with
// QT_SCALE_FACTOR=2), to PNG files in the build folder, for people to look at.
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimeZone>
#include <QToolTip>
#include <QtTest>
#include <cerrno>

#include "configurator/domains/entry_dlg.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/history_dlg.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "platform/service_manager.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/tolva_fixture.h"

using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

bool Save(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TOLVA_SCREENSHOT_DIR) + "/" + name + ".png";
    const bool saved = widget.grab().save(path);
    qInfo("%s", qPrintable(path));
    return saved;
}

// The last message the program showed (through the hook), drawn as the user sees it over the
// main window.
bool SaveLastMessage(QWidget* owner, const QString& name) {
    const auto& shown = tolva::MessageBoxHook::Shown();
    if (shown.empty()) {
        return false;
    }
    const tolva::ShownMessage& message = shown.back();
    const auto box = tolva::CreateMessageBox(owner, message.text, message.buttons, message.icon,
                                             message.caption);
    box->show();
    const bool saved = QTest::qWaitForWindowExposed(box.get()) && Save(*box, name);
    box->close();
    return saved;
}

// systemd as it looks where it is not the running service manager.
class NoSystemd : public tamsel::platform::SystemdBus {
  public:
    bool IsBooted() override { return false; }
    int Reload() override { return -EIO; }
    int StartUnit(const std::string&) override { return -EIO; }
    int StopUnit(const std::string&) override { return -EIO; }
    int EnableUnit(const std::string&) override { return -EIO; }
    int DisableUnit(const std::string&) override { return -EIO; }
    int ResetFailedUnit(const std::string&) override { return -EIO; }
    int GetActiveState(const std::string&, std::string&) override { return -EIO; }
    int GetLoadState(const std::string&, std::string&) override { return -EIO; }
};

}  // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT

  private slots:
    void render();
    void renderMessages();
    void renderEntryState();
    void renderEveryState();
    void renderDetection();
    void renderEntryDialogPerProvider();
    void renderHistory();
};

void ScreenshotsTest::render() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("自宅のパソコン") + Record("office server") +
                                 Record("my home pc", "myprov", "dv2"));
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->GetActiveView()->expandAll();
    QVERIFY(Save(*frame, "main_window"));

    QMenu* ddns = frame->menuBar()->findChild<QMenu*>("menuDdns");
    ddns->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(ddns->isVisible());
    QVERIFY(Save(*ddns, "menu_ddns"));
    ddns->close();
    QMenu* settings = frame->menuBar()->findChild<QMenu*>("menuSettings");
    settings->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(settings->isVisible());
    QVERIFY(Save(*settings, "menu_settings"));
    settings->close();

    bool entrySaved = false;
    ModalHook::Push([&entrySaved](QDialog& dlg) {
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        entrySaved = Save(dlg, "entry_dialog");
        dlg.findChild<QPushButton*>("IDCANCEL")->click();
    });
    frame->GetActiveView()->setCurrentItem(frame->GetActiveView()->topLevelItem(0)->child(0));
    QVERIFY(entrySaved);

    bool aboutSaved = false;
    ModalHook::Push([&aboutSaved](QDialog& dlg) {
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        aboutSaved = Save(dlg, "about_box");
        dlg.accept();
    });
    tolva::FindCommandAction(*frame, ID_APP_ABOUT)->trigger();
    QVERIFY(aboutSaved);
}

void ScreenshotsTest::renderMessages() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const QByteArray longName =
        QString::fromUtf8("実家の居間にある古いデスクトップパソコン (backup)").toUtf8();
    folder.Write("ddns.tbl", Record("自宅のパソコン") + Record(longName) + Record("office server"));
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    VudadiZori* view = frame->GetActiveView();
    view->expandAll();
    QVERIFY(Save(*frame, "main_window_long_name"));

    // The delete question, with the toolkit's Japanese button texts.
    ModalHook::Push([](QDialog& dlg) { dlg.findChild<QPushButton*>("IDCANCEL")->click(); });
    view->setCurrentItem(view->topLevelItem(0)->child(0));
    tolva::MessageBoxHook::SetNextAnswer(QMessageBox::Cancel);
    tolva::FindCommandAction(*frame, ID_DDNS_DELETE)->trigger();
    QVERIFY(SaveLastMessage(frame, "message_delete_question"));

    // A name the service would not read whole.
    bool refused = false;
    ModalHook::Push([&refused, frame](QDialog& dlg) {
        dlg.findChild<QLineEdit*>("IDC_NAME")->setText(QString(90, QChar(0x5BB6)));
        dlg.findChild<QPushButton*>("IDOK")->click();
        refused = SaveLastMessage(&dlg, "message_name_too_long");
        dlg.findChild<QPushButton*>("IDCANCEL")->click();
    });
    tolva::FindCommandAction(*frame, ID_DDNS_NEW)->trigger();
    QVERIFY(refused);

    // A save that fails: the change is undone.
    QVERIFY(QFile::remove(folder.Path("ddns.tbl")));
    QVERIFY(QDir().mkdir(folder.Path("ddns.tbl")));
    tolva::MessageBoxHook::SetNextAnswer(QMessageBox::Ok);
    tolva::FindCommandAction(*frame, ID_DDNS_DELETE)->trigger();
    QVERIFY(SaveLastMessage(frame, "message_save_failed"));

    // The table cannot be read at start.
    CtolvaDoc unreadable;
    unreadable.LoadTable();
    QVERIFY(SaveLastMessage(frame, "message_table_unreadable"));

    // No systemd to control the service.
    tamsel::platform::SetSystemdBusForTest(std::make_shared<NoSystemd>());
    tolva::FindCommandAction(*frame, ID_SERVICE_INSTALL)->trigger();
    tamsel::platform::SetSystemdBusForTest(nullptr);
    QVERIFY(SaveLastMessage(frame, "message_no_systemd"));

    // Settings that cannot be written (no settings key).
    QVERIFY(QDir(folder.RegistryFolder()).removeRecursively());
    ModalHook::Push([](QDialog& dlg) { dlg.findChild<QPushButton*>("IDOK")->click(); });
    tolva::FindCommandAction(*frame, ID_SETTINGS)->trigger();
    QVERIFY(SaveLastMessage(frame, "message_settings_not_written"));
}

// The state of a refused entry in the status bar and as its tooltip, with the service's files as
// it leaves them.
void ScreenshotsTest::renderEntryState() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("自宅のパソコン") + Record("office server"));
    folder.Write("gip/office server", "198.51.100.20");
    folder.Write(
        "gip/'refused/office server",
        "state=refused\ntime=" + QByteArray::number(QDateTime::currentSecsSinceEpoch() - 3600) +
            "\nuntil=0\nfingerprint=" + QByteArray(64, 'c') + "\ntext=badauth\n");
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    frame->resize(920, 240);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    VudadiZori* view = frame->GetActiveView();
    view->expandAll();
    QTreeWidgetItem* item = view->topLevelItem(0)->child(1);
    ModalHook::Push([](QDialog& dlg) { dlg.findChild<QPushButton*>("IDCANCEL")->click(); });
    view->setCurrentItem(item);
    QVERIFY(!frame->GetStatusBar()->currentMessage().isEmpty());
    QVERIFY(Save(*frame, "main_window_entry_state"));
    QVERIFY(Save(*frame->GetStatusBar(), "status_bar_refused"));

    const QPoint at = view->visualItemRect(item).center();
    QHelpEvent tip(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    QWidget* label = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            label = widget;
        }
    }
    QVERIFY(label != nullptr);
    QVERIFY(Save(*label, "tooltip_refused"));
}

// The tree with one entry in each state, at the window's opening size and wider, with the top
// item's legend of the marks.
void ScreenshotsTest::renderEveryState() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    folder.Write("ddns.tbl", Record("登録済み") + Record("未登録") + Record("失敗") +
                                 Record("拒否") + Record("一時停止") +
                                 Record("オフ").replace(" 1 28 ", " 0 28 "));
    for (const char* name : {"登録済み", "失敗", "拒否", "オフ"}) {
        folder.Write(QString::fromUtf8("gip/") + QString::fromUtf8(name), "203.0.113.7");
    }
    const QByteArray hold = "\nfingerprint=" + QByteArray(64, 'c') + "\ntext=";
    folder.Write(
        QString::fromUtf8("gip/'refused/拒否"),
        "state=refused\ntime=" + QByteArray::number(now - 600) + "\nuntil=0" + hold + "badauth\n");
    folder.Write(QString::fromUtf8("gip/'refused/一時停止"),
                 "state=paused\ntime=" + QByteArray::number(now - 600) +
                     "\nuntil=" + QByteArray::number(now + 1200) + hold + "911\n");
    folder.Write("gip/'detection", "address=203.0.113.7\ntime=" + QByteArray::number(now) +
                                       "\nsource=agreed\nsites=a.example b.example\n");
    const QByteArray stamp =
        QDateTime::fromSecsSinceEpoch(
            now,
            QTimeZone(QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTime())))
            .toString("[dd/MMM/yyyy:HH:mm:ss] ")
            .toLatin1();
    folder.Write(QDateTime::currentDateTime().toString("'log/'yyMMdd'.log'"),
                 stamp + "GetGlobalIP = 203.0.113.7\n" + stamp +
                     QString::fromUtf8("Fail 失敗. (203.0.113.7)\n").toUtf8());
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    VudadiZori* view = frame->GetActiveView();
    view->expandAll();
    QVERIFY(Save(*frame, "tree_states_design_size"));
    frame->resize(640, 300);
    ModalHook::Push([](QDialog& dlg) { dlg.findChild<QPushButton*>("IDCANCEL")->click(); });
    view->setCurrentItem(view->topLevelItem(0)->child(3));
    QVERIFY(Save(*frame, "tree_states_wide"));
    const QPoint at = view->visualItemRect(view->topLevelItem(0)).center();
    QHelpEvent tip(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            QVERIFY(Save(*widget, "tooltip_mark_legend"));
        }
    }
}

// With no entry selected: the address the service found, and how, as its record says.
void ScreenshotsTest::renderDetection() {
    TolvaFolder folder;
    tolva::test::WriteStandardProfiles(folder);
    folder.Write("ddns.tbl", Record("自宅のパソコン") + Record("office server"));
    folder.Write("gip/'detection",
                 "address=203.0.113.7\ntime=" +
                     QByteArray::number(QDateTime::currentSecsSinceEpoch() - 600) +
                     "\nsource=agreed\nsites=api.ipify.org checkip.amazonaws.com\nreason=\n");
    CtolvaApp app;
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    frame->resize(520, 240);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->GetActiveView()->expandAll();
    QStatusBar* bar = frame->GetStatusBar();
    QVERIFY(bar->currentMessage().contains("203.0.113.7"));
    QVERIFY(Save(*frame, "main_window_detection"));
    QVERIFY(Save(*bar, "status_bar_detection"));

    const QPoint at = bar->rect().center();
    QHelpEvent tip(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    QWidget* label = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            label = widget;
        }
    }
    QVERIFY(label != nullptr);
    QVERIFY(Save(*label, "tooltip_detection"));

    // Nothing found: the sites disagreed.
    folder.Write("gip/'detection",
                 "address=\ntime=" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                     "\nsource=none\nsites=\nreason=disagree\n");
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(frame, &activate);
    QToolTip::hideText();
    QApplication::sendEvent(bar, &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(Save(*frame, "main_window_detection_none"));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            label = widget;
        }
    }
    QVERIFY(Save(*label, "tooltip_detection_none"));
}

// The entry dialog for shipped profiles: a free subdomain (DuckDNS, registering both addresses), a
// dyndns2 provider with the Basic credential (Dyn, which takes no IPv6), domains of the user's own
// (Namecheap), and JSON APIs whose records are named apart from the domain (Porkbun with its two
// keys, Hetzner with its token), with their fields opened and their guidance shown.
void ScreenshotsTest::renderEntryDialogPerProvider() {
    TolvaFolder folder;
    const struct {
        const char* provider;
        const char* subdomain;
        const char* domain;
        bool both;  // registers both addresses
    } providers[] = {{"duckdns", "myhome", "duckdns.org", true},
                     {"dyndns", "myhome.dyndns.org", "", false},
                     {"namecheap", "myhome", "my-home.example.jp", false},
                     {"porkbun", "home", "example.com", true},
                     {"hetzner", "home", "example.com", true}};
    for (const auto& shown : providers) {
        const QString name = QString::fromLatin1(shown.provider);
        QFile profile(QStringLiteral(TAMSEL_SOURCE_DIR "/tbl/%1.ini").arg(name));
        QVERIFY(profile.open(QIODevice::ReadOnly));
        folder.Write("tbl/" + name + ".ini", profile.readAll());
        CEntryDlg dlg;
        dlg.m_strName = QStringLiteral("myhome");
        dlg.m_strProvider = name;
        dlg.m_strDomain = QString::fromLatin1(shown.domain);
        dlg.m_strSubdomain = QString::fromLatin1(shown.subdomain);
        dlg.m_nInterval = 28;
        dlg.m_bAuto = 1;
        // A profile without IPv6 shows 登録するアドレス greyed out at IPv4.
        dlg.m_strAddresses = shown.both ? QString::fromLatin1(kIPv4AndIPv6) : QString();
        dlg.UpdateData(false);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(Save(dlg, "entry_dialog_" + name));
        dlg.close();
    }
}

// How long a window is given to lay itself out again before it is drawn.
constexpr int kSettleMs = 100;

// Two weeks of passes for "home", which registers both families: an address change each, a
// failure, a refusal held back until the entry was changed, and a pause.
QByteArray HistoryLog(const QDate& day, int back) {
    const QTimeZone zone(
        QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTime()));
    QByteArray text;
    const QByteArray v4 = back > 7 ? "203.0.113.7" : "198.51.100.20";
    const QByteArray v6 = back > 4 ? "2001:db8::1" : "2001:db8:0:1::1";
    for (int hour = 0; hour < 24; hour += 6) {
        const QByteArray stamp =
            QDateTime(day, QTime(hour, 0), zone).toString("[dd/MMM/yyyy:HH:mm:ss] ").toLatin1();
        const auto line = [&](const QByteArray& words) { text += stamp + words + "\n"; };
        const auto sent = [&](const QByteArray& outcome) {
            line("GetDDNSTbl = myprov");
            line("GetHTTP = example.jp");
            line(outcome);
        };
        line("GetGlobalIP = " + v4);
        line("GetGlobalIPv6 = " + v6);
        line("myprov skipped. (" + v4 + ")");  // office
        const bool changed = hour == 0 && (back == 13 || back == 7 || back == 4);
        if (back == 10 && hour == 6) {
            sent("Fail home. (" + v4 + ")");
        } else if (back == 6 && hour == 12) {
            sent("Refused home. (badauth)");
        } else if ((back == 6 && hour == 18) || (back == 5 && hour < 12)) {
            line("home refused. (badauth)");
        } else if (back == 2 && hour == 12) {
            sent("Paused home. (911)");
        } else if (back == 2 && hour == 18) {
            line("home paused. (911)");
        } else if (changed || (back == 5 && hour == 12) || (back == 10 && hour == 12)) {
            sent("Success home. (" + v4 + ")");
            sent("Success home. (" + v6 + ")");
        } else {
            line("myprov skipped. (" + v4 + ")");
        }
    }
    return text;
}

// The history window at its opening size, wider, and with logging off and no log.
void ScreenshotsTest::renderHistory() {
    const QString scale = qApp->devicePixelRatio() > 1 ? QStringLiteral("_scale2") : QString();
    for (const bool logging : {true, false}) {
        TolvaFolder folder;
        tolva::test::WriteStandardProfiles(folder);
        const QByteArray home = Record("home", "myprov", "dv1 46");
        folder.Write("ddns.tbl", Record("office") + home);
        if (logging) {
            folder.Write("registry/SOFTWARE/TAMSEL/TOLVA/LogEnabled", "dword:00000001");
            for (int back = 13; back >= 1; --back) {
                const QDate day = QDate::currentDate().addDays(-back);
                folder.Write(day.toString("'log/'yyMMdd'.log'"), HistoryLog(day, back));
            }
        }
        CtolvaApp app;
        QVERIFY(app.InitInstance());
        CMainFrame* frame = app.GetMainWnd();
        VudadiZori* view = frame->GetActiveView();
        view->expandAll();
        view->RevealItem(view->topLevelItem(0)->child(1));
        tolva::FindCommandAction(*frame, ID_DDNS_HISTORY)->trigger();
        CHistoryDlg* window = frame->findChild<CHistoryDlg*>();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!window->Loading());
        QTest::qWait(kSettleMs);  // the notice's new height is laid out
        if (!logging) {
            QVERIFY(Save(*window, "history_window_log_off" + scale));
            continue;
        }
        QCOMPARE(window->History().dayFiles.size(), 13);
        window->DaysBox()->setValue(14);
        QTRY_VERIFY(!window->Loading());
        QTest::qWait(kSettleMs);
        QVERIFY(Save(*window, "history_window" + scale));
        window->resize(1000, 700);
        QVERIFY(Save(*window, "history_window_wide" + scale));
    }
}

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
