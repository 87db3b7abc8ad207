// The service commands through the real main frame and the real service-manager layer, with a
// stand-in for systemd: the menu state by the service's state, every command's messages and
// silent cases, and installation's unit file and registration (the test: tst_service_test).
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QtTest>
#include <cerrno>

#include "configurator/domains/tolva_doc.h"
#include "configurator/shell/help_command.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/service_commands.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/service/sandbox.h"
#include "tests/support/tolva_menu/service_menu.h"

using tolva::MessageBoxHook;
using tolva::test::ServiceSandbox;

namespace {

constexpr char kUnit[] = "ZORVIC.service";
// The user a command drops to when the test runs as root, and the child's code when it cannot.
constexpr uid_t kNobody = 65534;
constexpr int kChildSetupFailed = 90;
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\ZORVIC";

// The frame as the application creates it, over an empty document.
struct Frame {
    Frame() { frame.Create(); }
    CtolvaDoc document;
    CMainFrame frame{document, {}};

    // Opens the popup as the user would and closes it again.
    void Open(const char* menuName) {
        QMenu* menu = frame.findChild<QMenu*>(QString::fromLatin1(menuName));
        QVERIFY(menu != nullptr);
        menu->popup(QPoint(0, 0));
        menu->hide();
    }
    bool Enabled(int id) const { return tolva::FindCommandAction(frame, id)->isEnabled(); }
    // The service items as "start stop install remove test", 1 enabled and 0 greyed.
    QString ServiceItems() const { return tamsel::test::ServiceMenuItems(frame); }
    void Choose(int id) { tolva::FindCommandAction(frame, id)->trigger(); }
};

QStringList ShownTexts() {
    QStringList texts;
    for (const tolva::ShownMessage& message : MessageBoxHook::Shown()) {
        texts << message.text;
    }
    return texts;
}

QString ServiceProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zorvic");
}

QString WithPath(const char* format) {
    return QString::fromUtf8(format).replace(QStringLiteral("%s"), ServiceProgram());
}

QStringList StartStopDeleteCalls(const std::vector<std::string>& calls) {
    QStringList kept;
    for (const std::string& call : calls) {
        if (call.starts_with("StartUnit") || call.starts_with("StopUnit") ||
            call.starts_with("DisableUnit")) {
            kept << QString::fromStdString(call);
        }
    }
    return kept;
}

}  // namespace

class ServiceCommandsTest : public QObject {
    Q_OBJECT

  private slots:
    void menuFollowsServiceState_data();
    void menuFollowsServiceState();
    void menuStateIsReadEachTimeAMenuOpens();
    void commandMessages_data();
    void commandMessages();
    void refusalForWantOfRightsIsTold_data();
    void refusalForWantOfRightsIsTold();
    void installRegistersTheQuotedProgramToStartAutomatically();
    void commandsWithoutServiceManagerSaySo_data();
    void commandsWithoutServiceManagerSaySo();
    void userWithoutRightsIsTold();
    void withoutSystemdOnlyInstallIsEnabledAndSaysWhatIsMissing();
    void frameRoutesSettingsAndHelp();
};

// Rows: how the service looks to systemd, and the items "start stop install remove test".
void ServiceCommandsTest::menuFollowsServiceState_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("items");
    QTest::newRow("stopped") << true << "inactive"
                             << ""
                             << "1 0 0 1 1";
    QTest::newRow("failed counts as stopped") << true << "failed"
                                              << ""
                                              << "1 0 0 1 1";
    QTest::newRow("running") << true << "active"
                             << ""
                             << "0 1 0 1 1";
    QTest::newRow("start pending") << true << "activating"
                                   << ""
                                   << "0 0 1 0 1";
    QTest::newRow("stop pending") << true << "deactivating"
                                  << ""
                                  << "0 0 1 0 1";
    QTest::newRow("status unreadable") << true << "active"
                                       << "GetActiveState"
                                       << "0 0 1 0 1";
    QTest::newRow("not installed") << false << ""
                                   << ""
                                   << "0 0 1 0 1";
}

void ServiceCommandsTest::menuFollowsServiceState() {
    QFETCH(bool, installed);
    QFETCH(QString, activeState);
    QFETCH(QString, failing);
    QFETCH(QString, items);
    ServiceSandbox sandbox;
    if (installed) {
        sandbox.InstallUnit(activeState.toUtf8().constData());
    }
    if (!failing.isEmpty()) {
        sandbox.bus->Fail(failing.toStdString(), -EIO);
    }
    Frame frame;
    frame.Open("menuService");
    QCOMPARE(frame.ServiceItems(), items);
    QCOMPARE(ShownTexts(), QStringList());
}

void ServiceCommandsTest::menuStateIsReadEachTimeAMenuOpens() {
    ServiceSandbox sandbox;
    sandbox.InstallUnit("inactive");
    Frame frame;
    frame.Open("menuService");
    QCOMPARE(frame.ServiceItems(), QStringLiteral("1 0 0 1 1"));
    sandbox.bus->activeStates[kUnit] = "active";
    frame.Open("menuSettings");  // the popup that holds the service popup
    QCOMPARE(frame.ServiceItems(), QStringLiteral("0 1 0 1 1"));
    QVERIFY(frame.Enabled(ID_SETTINGS));
}

// Rows: the command chosen, how the service looks, a systemd call that fails, then the messages
// shown, the start/stop/delete calls made and whether the unit is still registered.
void ServiceCommandsTest::commandMessages_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("unitAfter");

    const QString start = QString::fromLatin1("StartUnit ") + kUnit;
    const QString stop = QString::fromLatin1("StopUnit ") + kUnit;
    const QString disable = QString::fromLatin1("DisableUnit ") + kUnit;
    auto text = [](const char* utf8) { return QStringList{QString::fromUtf8(utf8)}; };
    const QStringList none;

    QTest::newRow("start: not installed")
        << ID_SERVICE_START << false << ""
        << "" << text("サービスが組込まれていないため\n開始できませんでした。") << none << false;
    QTest::newRow("start: stopped")
        << ID_SERVICE_START << true << "inactive"
        << "" << text("サービスが開始されました。") << QStringList{start} << true;
    QTest::newRow("start: refused")
        << ID_SERVICE_START << true << "failed"
        << "StartUnit" << text("サービスが開始できませんでした。") << QStringList{start} << true;
    QTest::newRow("start: running is silent") << ID_SERVICE_START << true << "active"
                                              << "" << none << none << true;
    QTest::newRow("start: pending is silent") << ID_SERVICE_START << true << "deactivating"
                                              << "" << none << none << true;
    QTest::newRow("start: status unreadable is silent") << ID_SERVICE_START << true << "inactive"
                                                        << "GetActiveState" << none << none << true;

    QTest::newRow("stop: not installed")
        << ID_SERVICE_STOP << false << ""
        << "" << text("サービスが組込まれていません。") << none << false;
    QTest::newRow("stop: running")
        << ID_SERVICE_STOP << true << "active"
        << "" << text("サービスが停止されました。") << QStringList{stop} << true;
    QTest::newRow("stop: refused")
        << ID_SERVICE_STOP << true << "active"
        << "StopUnit" << text("サービスが停止できませんでした。") << QStringList{stop} << true;
    QTest::newRow("stop: stopped is silent") << ID_SERVICE_STOP << true << "inactive"
                                             << "" << none << none << true;
    QTest::newRow("stop: pending is silent") << ID_SERVICE_STOP << true << "activating"
                                             << "" << none << none << true;
    QTest::newRow("stop: status unreadable is silent") << ID_SERVICE_STOP << true << "active"
                                                       << "GetActiveState" << none << none << true;

    QTest::newRow("remove: not installed")
        << ID_SERVICE_REMOVE << false << ""
        << "" << text("サービスが組込まれていないため\n削除できませんでした。") << none << false;
    QTest::newRow("remove: stopped")
        << ID_SERVICE_REMOVE << true << "inactive"
        << "" << text("組込まれているサービスを削除しました。") << QStringList{disable} << false;
    QTest::newRow("remove: running is stopped and deleted at once")
        << ID_SERVICE_REMOVE << true << "active"
        << "" << text("組込まれているサービスを削除しました。") << QStringList{stop, disable}
        << false;
    QTest::newRow("remove: stopped, deletion refused")
        << ID_SERVICE_REMOVE << true << "inactive"
        << "Reload" << text("サービスを削除できませんでした。") << QStringList{disable} << true;
    QTest::newRow("remove: running, deletion refused")
        << ID_SERVICE_REMOVE << true << "active"
        << "Reload" << text("サービスを削除できませんでした。") << QStringList{stop, disable}
        << true;
    QTest::newRow("remove: stopped, disabling refused")
        << ID_SERVICE_REMOVE << true << "inactive"
        << "DisableUnit" << text("サービスを削除できませんでした。") << QStringList{disable}
        << true;
    QTest::newRow("remove: running, stop refused")
        << ID_SERVICE_REMOVE << true << "active"
        << "StopUnit" << text("サービスが停止できない為削除できませんでした。") << QStringList{stop}
        << true;
    QTest::newRow("remove: pending")
        << ID_SERVICE_REMOVE << true << "activating"
        << "" << text("サービスが停止できない為削除できませんでした。") << none << true;
    QTest::newRow("remove: status unreadable")
        << ID_SERVICE_REMOVE << true << "inactive"
        << "GetActiveState" << text("サービスが停止できない為削除できませんでした。") << none
        << true;

    QTest::newRow("install: pending service exists")
        << ID_SERVICE_INSTALL << true << "activating"
        << "" << QStringList{WithPath("サービスは既に組込まれています。(%s) ")} << none << true;
    QTest::newRow("install: registration refused")
        << ID_SERVICE_INSTALL << false << ""
        << "Reload" << QStringList{WithPath("サービスが組込まれませんでした。(%s) ")} << none
        << false;
    QTest::newRow("install: registered")
        << ID_SERVICE_INSTALL << false << ""
        << "" << QStringList{WithPath("サービスが組込まれました。(%s) ")} << none << true;
}

void ServiceCommandsTest::commandMessages() {
    QFETCH(int, command);
    QFETCH(bool, installed);
    QFETCH(QString, activeState);
    QFETCH(QString, failing);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, calls);
    QFETCH(bool, unitAfter);
    ServiceSandbox sandbox;
    if (installed) {
        sandbox.InstallUnit(activeState.toUtf8().constData());
    }
    if (!failing.isEmpty()) {
        sandbox.bus->Fail(failing.toStdString(), -EIO);
    }
    Frame frame;
    frame.Choose(command);
    QCOMPARE(ShownTexts(), messages);
    // What the command was asked to do is told as information; anything else as a warning.
    const QStringList done = {QString::fromUtf8("サービスが開始されました。"),
                              QString::fromUtf8("サービスが停止されました。"),
                              QString::fromUtf8("組込まれているサービスを削除しました。"),
                              WithPath("サービスが組込まれました。(%s) ")};
    for (const tolva::ShownMessage& message : MessageBoxHook::Shown()) {
        QCOMPARE(message.caption, QStringLiteral("Tolva"));
        QCOMPARE(message.icon,
                 done.contains(message.text) ? QMessageBox::Information : QMessageBox::Warning);
        QCOMPARE(message.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(StartStopDeleteCalls(sandbox.bus->calls), calls);
    QCOMPARE(sandbox.UnitExists(), unitAfter);
    QVERIFY(sandbox.launches.empty());
}

// Rows: the command, how the service looks, the systemd call that polkit refuses (as for a
// user whom no rule and no password allows). Every such refusal is told as one of rights.
void ServiceCommandsTest::refusalForWantOfRightsIsTold_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<QString>("refused");
    QTest::newRow("start") << ID_SERVICE_START << "inactive"
                           << "StartUnit";
    QTest::newRow("stop") << ID_SERVICE_STOP << "active"
                          << "StopUnit";
    QTest::newRow("remove: stopped") << ID_SERVICE_REMOVE << "inactive"
                                     << "DisableUnit";
    QTest::newRow("remove: running") << ID_SERVICE_REMOVE << "active"
                                     << "StopUnit";
    QTest::newRow("install") << ID_SERVICE_INSTALL << ""
                             << "Reload";
}

void ServiceCommandsTest::refusalForWantOfRightsIsTold() {
    QFETCH(int, command);
    QFETCH(QString, activeState);
    QFETCH(QString, refused);
    ServiceSandbox sandbox;
    if (!activeState.isEmpty()) {
        sandbox.InstallUnit(activeState.toUtf8().constData());
    }
    sandbox.bus->Fail(refused.toStdString(), -EACCES);
    Frame frame;
    frame.Choose(command);
    QCOMPARE(
        ShownTexts(),
        QStringList{QString::fromUtf8("サービスを操作する権限がないため\n操作できませんでした。")});
    QCOMPARE(sandbox.UnitExists(), !activeState.isEmpty());
}

void ServiceCommandsTest::installRegistersTheQuotedProgramToStartAutomatically() {
    ServiceSandbox sandbox;
    Frame frame;
    frame.Choose(ID_SERVICE_INSTALL);
    const QByteArray quoted = '"' + QFile::encodeName(ServiceProgram()) + '"';
    const QByteArray unit = sandbox.UnitFile();
    QVERIFY2(unit.contains("\nExecStart=" + quoted + "\n"), unit.constData());
    QVERIFY(unit.contains("\nDescription=TAMSEL Dynamic-DNS Client\n"));
    QCOMPARE(sandbox.StoredValue(kServiceKey, "ImagePath"), "sz:" + quoted);
    QCOMPARE(sandbox.StoredValue(kServiceKey, "Start"), QByteArray("dword:00000002"));
    QVERIFY(std::find(sandbox.bus->calls.begin(), sandbox.bus->calls.end(),
                      std::string("EnableUnit ") + kUnit) != sandbox.bus->calls.end());
    // Installing does not start the service.
    QCOMPARE(StartStopDeleteCalls(sandbox.bus->calls), QStringList());
}

void ServiceCommandsTest::commandsWithoutServiceManagerSaySo_data() {
    QTest::addColumn<int>("command");
    QTest::newRow("start") << ID_SERVICE_START;
    QTest::newRow("stop") << ID_SERVICE_STOP;
    QTest::newRow("install") << ID_SERVICE_INSTALL;
    QTest::newRow("remove") << ID_SERVICE_REMOVE;
}

// systemd is not the running service manager: each command says so, and changes nothing.
void ServiceCommandsTest::commandsWithoutServiceManagerSaySo() {
    QFETCH(int, command);
    ServiceSandbox sandbox;
    sandbox.bus->booted = false;
    Frame frame;
    frame.Choose(command);
    QCOMPARE(ShownTexts(),
             QStringList{QString::fromUtf8("サービスを管理する systemd に接続できないため\n"
                                           "サービスを操作できませんでした。")});
    QCOMPARE(MessageBoxHook::Shown().front().icon, QMessageBox::Warning);
    QVERIFY(sandbox.bus->calls.empty());
    QVERIFY(!sandbox.UnitExists());
    QVERIFY(sandbox.launches.empty());
}

// An ordinary user may not install the service (the unit folder is root's): installing says so
// instead of doing nothing.
void ServiceCommandsTest::userWithoutRightsIsTold() {
    ServiceSandbox sandbox;
    const bool root = ::geteuid() == 0;
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && ::setuid(kNobody) != 0) {
            ::_exit(kChildSetupFailed);
        }
        tolva::RunServiceInstall(nullptr);
        const QStringList expected{
            QString::fromUtf8("サービスを操作する権限がないため\n操作できませんでした。")};
        ::_exit(ShownTexts() == expected ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!sandbox.UnitExists());
}

// Where systemd is not the running init system (as in CI), the real layer cannot open the
// service manager: only install is enabled, and choosing it says what is missing.
void ServiceCommandsTest::withoutSystemdOnlyInstallIsEnabledAndSaysWhatIsMissing() {
    if (sd_booted() > 0) {
        QSKIP("systemd is the running init system here");
    }
    ServiceSandbox sandbox;
    sandbox.UseRealSystemd();
    Frame frame;
    frame.Open("menuService");
    QCOMPARE(frame.ServiceItems(), QStringLiteral("0 0 1 0 1"));
    frame.Choose(ID_SERVICE_INSTALL);
    QCOMPARE(ShownTexts(),
             QStringList{QString::fromUtf8("サービスを管理する systemd に接続できないため\n"
                                           "サービスを操作できませんでした。")});
    QVERIFY(!sandbox.UnitExists());
    QVERIFY(!sandbox.KeyExists(kServiceKey));
}

void ServiceCommandsTest::frameRoutesSettingsAndHelp() {
    ServiceSandbox sandbox;
    Frame frame;
    QString title;
    QWidget* owner = nullptr;
    tolva::ModalHook::Push([&](QDialog& dlg) {
        title = dlg.windowTitle();
        owner = dlg.parentWidget();
    });
    frame.Choose(ID_SETTINGS);
    QCOMPARE(title, QString::fromUtf8("詳細設定"));
    QCOMPARE(owner, &frame.frame);
    frame.Choose(ID_HELP_PAGE);
    if (tolva::HelpPageAddress().endsWith(QStringLiteral(".invalid/jp/tolva/index.html"))) {
        // A build without a real help host says so instead of opening a browser.
        QVERIFY(sandbox.launches.empty());
        QCOMPARE(ShownTexts().size(), 1);
        QVERIFY(ShownTexts().front().startsWith(QString::fromUtf8("ヘルプのページが")));
    } else {
        QCOMPARE(sandbox.launches.size(), std::size_t{1});
        QCOMPARE(sandbox.launches.front().launch.program, QStringLiteral("xdg-open"));
        QCOMPARE(ShownTexts(), QStringList());
    }
}

QTEST_MAIN(ServiceCommandsTest)
#include "tst_service_commands.moc"
