// The service menu's test through the real main frame: the address check, then a pass asked of
// a real listening trigger socket (TAMSEL_PIPE_SOCKET, in a folder of the test's own, served by
// the platform layer zorvic uses, with zorvic's rule of whose connection counts), the pass's
// lines from the activity log, and each case where no pass can be asked; as root, as a member of
// `tamsel` and as another user. The service is never stopped.
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimeZone>
#include <QtTest>
#include <memory>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains_core/pass_trigger.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/service_commands.h"
#include "configurator/shell/test_dlg.h"
#include "platform/named_pipe.h"
#include "resources/menus.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/service/sandbox.h"
#include "tests/support/accounts/accounts.h"

using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::Child;
using tolva::test::ServiceSandbox;
namespace tp = tamsel::platform;

namespace {

constexpr char kUnit[] = "ZORVIC.service";
constexpr char kPipe[] = "\\\\.\\pipe\\TAMSEL ZORVIC";
constexpr char kGroup[] = "tamsel";
constexpr char kSettingsKey[] = "SOFTWARE\\TAMSEL\\TOLVA";
// The lines the stand-in service logs for each pass it is asked for.
constexpr char kPassLines[] = "GetGlobalIP = 203.0.113.7\nduckdns skipped. (203.0.113.7)\n";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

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

// A log line as the service writes it: the time in local standard time, then the text.
QByteArray LogLine(const QDateTime& when, const QByteArray& text) {
    const int offset = QTimeZone::systemTimeZone().standardTimeOffset(when);
    return '[' +
           QLocale::c().toString(when.toOffsetFromUtc(offset), "dd/MMM/yyyy:hh:mm:ss").toLatin1() +
           "] " + text + '\n';
}

void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

// The service as its trigger and log show it: a real trigger socket in a folder of the test's
// own that every user may reach, which drops each client, and for each one zorvic's rule counts
// logs a pass into the working folder's day file (when `log` is set).
class StandInService {
  public:
    StandInService() {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
        previous_ = qgetenv("TAMSEL_PIPE_SOCKET");
        qputenv("TAMSEL_PIPE_SOCKET", QFile::encodeName(dir_.filePath("run/zorvic.sock")));
    }
    ~StandInService() {
        if (previous_.isNull()) {
            qunsetenv("TAMSEL_PIPE_SOCKET");
        } else {
            qputenv("TAMSEL_PIPE_SOCKET", previous_);
        }
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    void Listen(bool log) {
        pipe_ = tp::CreateNamedPipe(kPipe, 0, 0, 1, 0, 0, 0, tp::PipeSecurity{kGroup});
        QVERIFY(pipe_);
        notifier_ = std::make_unique<QSocketNotifier>(pipe_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, log] {
            while (pipe_.DropClient()) {
                ++passes;
                if (log) {
                    Log();
                }
            }
        });
    }
    // Takes the clients that wait when no event loop ran meanwhile (a child asked).
    int DropWaiting() {
        int counted = 0;
        while (pipe_.DropClient()) {
            ++counted;
        }
        return counted;
    }
    void Log() const {
        QDir().mkpath(QStringLiteral("log"));
        const QDateTime now = QDateTime::currentDateTime();
        QByteArray lines;
        for (const QByteArray& text : QByteArray(kPassLines).trimmed().split('\n')) {
            lines += LogLine(now, text);
        }
        Append(QStringLiteral("log/") + now.toString(QStringLiteral("yyMMdd")) +
                   QStringLiteral(".log"),
               lines);
    }
    QString Folder() const { return dir_.path(); }

    int passes = 0;

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
    tp::NamedPipe pipe_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// An address check where the test looks for the service program, for its lifetime.
class QueryStandIn {
  public:
    QueryStandIn() {
        QFile file(ServiceProgram());
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\necho 'Site http://127.0.0.1/: 203.0.113.7'\necho 203.0.113.7\n");
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                QFileDevice::ReadOther);
            created_ = true;
        }
    }
    ~QueryStandIn() {
        if (created_) {
            QFile::remove(ServiceProgram());
        }
    }
    QueryStandIn(const QueryStandIn&) = delete;
    QueryStandIn& operator=(const QueryStandIn&) = delete;

  private:
    bool created_ = false;
};

struct Frame {
    Frame() { frame.Create(); }
    CtolvaDoc document;
    CMainFrame frame{document, {}};
    void Choose(int id) { tolva::FindCommandAction(frame, id)->trigger(); }
};

QString Status(const QDialog& dlg) {
    return Child<QLabel>(dlg, "IDC_TEST_STATUS").text();
}

QString LogShown(const QDialog& dlg) {
    return Child<QPlainTextEdit>(dlg, "IDC_TEST_LOG").toPlainText();
}

bool StartOffered(const QDialog& dlg) {
    return !Child<QPushButton>(dlg, "IDC_TEST_START").isHidden();
}

QStringList StopCalls(const std::vector<std::string>& calls) {
    QStringList stops;
    for (const std::string& call : calls) {
        if (call.starts_with("StopUnit")) {
            stops << QString::fromStdString(call);
        }
    }
    return stops;
}

const char kAskedLogged[] =
    "サービスに更新を要求しました。その記録をログから表示します"
    "（他の更新と5秒以内に重なると、まとめて1回になります）。";
const char kAskedNoLog[] =
    "サービスに更新を要求しました。ログを記録しない設定のため、その結果はここに表示できません"
    "（「詳細設定」の「ログを記録する」で記録できます）。結果はメイン画面の各エントリの状態で"
    "確認してください。";
const char kStopped[] =
    "サービスが停止しているため、更新を要求できません。開始すると、すぐに更新を実行します。";
const char kNotAdmitted[] =
    "サービスに更新を要求できるのは root と tamsel グループのメンバーだけのため、"
    "更新を要求できません（アドレスの確認は上のとおりです）。"
    "更新を要求するには、管理者に tamsel グループへの参加を依頼してください。";
const char kNeedsNewLogin[] =
    "tamsel グループへの参加がまだこのログインに反映されていないため、更新を要求できません。"
    "ログアウトしてログインし直してから、もう一度テストしてください。";

}  // namespace

class ServiceTestTest : public QObject {
    Q_OBJECT

  private slots:
    void theTestAsksThePassOrSaysWhyNot_data();
    void theTestAsksThePassOrSaysWhyNot();
    void aStoppedServiceCanBeStartedFromTheTest_data();
    void aStoppedServiceCanBeStartedFromTheTest();
    void withoutTheServiceProgramNothingIsTested();
    void whoseRequestCountsIsTold();
    void screenshot();
};

// Rows: how the service looks to systemd, whether its trigger listens, whether logging is on;
// then the dialog's status text (%1: the socket), whether it offers to start the service, and
// the log lines it shows.
void ServiceTestTest::theTestAsksThePassOrSaysWhyNot_data() {
    QTest::addColumn<QString>("activeState");  // empty: not installed; "-": no systemd
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("startOffered");
    QTest::addColumn<bool>("linesShown");

    QTest::newRow("running, logging")
        << "active" << true << true << Text(kAskedLogged) << false << true;
    QTest::newRow("running, logging off")
        << "active" << true << false << Text(kAskedNoLog) << false << false;
    QTest::newRow("a trigger without systemd (zorvic -debug)")
        << "-" << true << true << Text(kAskedLogged) << false << true;
    QTest::newRow("stopped") << "inactive" << false << true << Text(kStopped) << true << false;
    QTest::newRow("failed counts as stopped")
        << "failed" << false << true << Text(kStopped) << true << false;
    QTest::newRow("not installed")
        << "" << false << true
        << Text(
               "サービスが組込まれていないため、更新を要求できません。"
               "root がサービスメニューの「サービスの組込み」で組込めます。")
        << false << false;
    QTest::newRow("between states")
        << "activating" << false << true
        << Text(
               "サービスが開始または停止の途中のため、更新を要求できませんでした。"
               "しばらくしてからもう一度テストしてください。")
        << false << false;
    QTest::newRow("running without its trigger")
        << "active" << false << true
        << Text(
               "サービスは動作していますが、更新の要求（%1）を受け付けていません。"
               "サービスを停止して開始し直してください。")
        << false << false;
    QTest::newRow("no systemd, no trigger")
        << "-" << false << true
        << Text(
               "サービスが動作していないため（%1 に接続できません）、更新を要求できません。"
               "systemd に接続できないため、サービスを開始することもできません。")
        << false << false;
}

void ServiceTestTest::theTestAsksThePassOrSaysWhyNot() {
    QFETCH(QString, activeState);
    QFETCH(bool, listening);
    QFETCH(bool, logging);
    QFETCH(QString, status);
    QFETCH(bool, startOffered);
    QFETCH(bool, linesShown);
    ServiceSandbox sandbox;
    const QueryStandIn program;
    StandInService service;
    if (activeState == QStringLiteral("-")) {
        sandbox.bus->booted = false;
    } else if (!activeState.isEmpty()) {
        sandbox.InstallUnit(activeState.toUtf8().constData());
    }
    sandbox.SetDword(kSettingsKey, "LogEnabled", logging ? 1 : 0);
    if (listening) {
        service.Listen(logging);
    }
    // A pass logged before the test is not the test's.
    QDir().mkpath(QStringLiteral("log"));
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-3600);
    Append(QStringLiteral("log/") + earlier.toString(QStringLiteral("yyMMdd")) + ".log",
           LogLine(earlier, "GetGlobalIP = 198.51.100.1"));
    bool ran = false;
    ModalHook::Push([&](QDialog& dlg) {
        QCOMPARE(dlg.windowTitle(), Text("サービスのテスト"));
        QTRY_COMPARE(Child<QLabel>(dlg, "IDC_QUERY_RESULT").text(),
                     Text("アドレス 203.0.113.7 が見つかりました。"));
        QTRY_COMPARE(Status(dlg), status.contains(QStringLiteral("%1"))
                                      ? status.arg(tolva::TriggerSocketPath())
                                      : status);
        QCOMPARE(StartOffered(dlg), startOffered);
        if (linesShown) {
            QTRY_VERIFY(LogShown(dlg).endsWith(QStringLiteral("duckdns skipped. (203.0.113.7)")));
            QVERIFY(!LogShown(dlg).contains(QStringLiteral("198.51.100.1")));
            QCOMPARE(LogShown(dlg).count('\n'), 1);
        } else {
            QTest::qWait(2 * CTestDlg::kLogPollMs);
            QCOMPARE(LogShown(dlg), QString());
        }
        ran = true;
    });
    Frame frame;
    frame.Choose(ID_SERVICE_TEST);
    QVERIFY(ran);
    QCOMPARE(service.passes, listening ? 1 : 0);
    QCOMPARE(ShownTexts(), QStringList());
    // Nothing was stopped or started: the service is as it was.
    QCOMPARE(StopCalls(sandbox.bus->calls), QStringList());
    if (!activeState.isEmpty() && activeState != QStringLiteral("-")) {
        QCOMPARE(QString::fromStdString(sandbox.bus->activeStates[kUnit]), activeState);
    }
}

// Rows: whether systemd starts the service; the start command tells its outcome as from the
// menu, and a service that started has its first pass's lines shown.
void ServiceTestTest::aStoppedServiceCanBeStartedFromTheTest_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::newRow("started") << "" << Text("サービスが開始されました。")
                             << Text(
                                    "サービスを開始しました。開始してすぐの更新の記録をログから"
                                    "表示します。");
    QTest::newRow("start refused for want of rights")
        << "StartUnit" << Text("サービスを操作する権限がないため\n操作できませんでした。")
        << Text(kStopped);
}

void ServiceTestTest::aStoppedServiceCanBeStartedFromTheTest() {
    QFETCH(QString, failing);
    QFETCH(QString, message);
    QFETCH(QString, status);
    ServiceSandbox sandbox;
    const QueryStandIn program;
    StandInService service;
    sandbox.InstallUnit("inactive");
    sandbox.SetDword(kSettingsKey, "LogEnabled", 1);
    if (!failing.isEmpty()) {
        sandbox.bus->Fail(failing.toStdString(), -EACCES);
    }
    ModalHook::Push([&](QDialog& dlg) {
        QTRY_COMPARE(Status(dlg), Text(kStopped));
        Child<QPushButton>(dlg, "IDC_TEST_START").click();
        QCOMPARE(ShownTexts(), QStringList{message});
        QCOMPARE(Status(dlg), status);
        if (failing.isEmpty()) {
            service.Log();  // the pass a service runs when it starts
            QTRY_VERIFY(LogShown(dlg).endsWith(QStringLiteral("duckdns skipped. (203.0.113.7)")));
            QVERIFY(!StartOffered(dlg));
        } else {
            QVERIFY(StartOffered(dlg));
        }
    });
    Frame frame;
    frame.Choose(ID_SERVICE_TEST);
    QCOMPARE(ModalHook::RunCount() > 0, true);
    QCOMPARE(StopCalls(sandbox.bus->calls), QStringList());
}

void ServiceTestTest::withoutTheServiceProgramNothingIsTested() {
    if (QFile::exists(ServiceProgram())) {
        QSKIP("a service program lies beside the test");
    }
    ServiceSandbox sandbox;
    sandbox.InstallUnit("active");
    const int runs = ModalHook::RunCount();
    Frame frame;
    frame.Choose(ID_SERVICE_TEST);
    QCOMPARE(ShownTexts(), QStringList{Text("サービスのプログラムが見つからないため\n"
                                            "テストを実行できませんでした。(%1)")
                                           .arg(ServiceProgram())});
    QCOMPARE(ModalHook::RunCount(), runs);
    QCOMPARE(StopCalls(sandbox.bus->calls), QStringList());
    QCOMPARE(QString::fromStdString(sandbox.bus->activeStates[kUnit]), QStringLiteral("active"));
}

// Root, a member, a member whose session predates joining, and another user each ask a running
// service (and one that is stopped) from a process of their own identity; the dialog says
// whether the request counts, and the stand-in service counts exactly the same ones.
void ServiceTestTest::whoseRequestCountsIsTold() {
    if (::geteuid() != 0) {
        QSKIP("making test accounts needs root");
    }
    tamsel::test::TestAccounts accounts(kGroup);
    QVERIFY2(accounts.Error().empty(), accounts.Error().c_str());
    const tamsel::test::Identity member = accounts.Member().identity;
    struct Case {
        const char* name;
        tamsel::test::Identity identity;
        const char* status;
        int passes;
    };
    const Case cases[] = {
        {"root", tamsel::test::RootIdentity(), kAskedNoLog, 1},
        {"member", member, kAskedNoLog, 1},
        {"member before logging in again", {member.uid, member.gid, {}}, kNeedsNewLogin, 0},
        {"another user", accounts.Outsider().identity, kNotAdmitted, 0},
    };
    ServiceSandbox sandbox;
    sandbox.InstallUnit("active");
    // systemd tells every user the service's state: the stand-in's unit folder is theirs to read.
    QVERIFY(::chmod(qgetenv("TAMSEL_SYSTEMD_UNIT_DIR").constData(), 0755) == 0);
    auto service = std::make_unique<StandInService>();
    service->Listen(false);
    for (const bool running : {true, false}) {
        sandbox.bus->activeStates[kUnit] = running ? "active" : "inactive";
        for (const Case& c : cases) {
            const QString expected = running ? Text(c.status) : Text(kStopped);
            // The child reads no registry of the test's (it is the test's alone): logging off.
            const int failed = tamsel::test::RunAs(c.identity, [&] {
                CTestDlg dlg(ServiceProgram());
                dlg.AskForPass();
                const bool stopped = !StopCalls(sandbox.bus->calls).isEmpty();
                if (dlg.StatusText() != expected) {
                    qWarning("%s: %s", c.name, qPrintable(dlg.StatusText()));
                }
                return dlg.StatusText() == expected && StartOffered(dlg) == !running && !stopped
                           ? 0
                           : 1;
            });
            QVERIFY2(failed == 0, c.name);
            if (running) {
                QVERIFY2(service->DropWaiting() == c.passes, c.name);
            }
        }
        // A stopped service has no trigger.
        service.reset();
        service = std::make_unique<StandInService>();
    }
    // A trigger in a folder another user may not enter is out of that user's reach.
    service->Listen(false);
    QVERIFY(::chmod(QFile::encodeName(service->Folder()).constData(), 0700) == 0);
    const QString noAccess =
        Text("更新の要求（%1）に接続する権限がないため、更新を要求できません。")
            .arg(tolva::TriggerSocketPath());
    QCOMPARE(tamsel::test::RunAs(accounts.Outsider().identity,
                                 [&] {
                                     CTestDlg dlg(ServiceProgram());
                                     dlg.AskForPass();
                                     return dlg.StatusText() == noAccess ? 0 : 1;
                                 }),
             0);
    QCOMPARE(service->DropWaiting(), 0);
}

// The dialog once the service has logged the pass asked for, as the screenshot for the manual.
void ServiceTestTest::screenshot() {
    ServiceSandbox sandbox;
    const QueryStandIn program;
    StandInService service;
    sandbox.InstallUnit("active");
    sandbox.SetDword(kSettingsKey, "LogEnabled", 1);
    service.Listen(true);
    CTestDlg dlg(ServiceProgram());
    dlg.show();
    dlg.Start();
    QTRY_VERIFY(LogShown(dlg).endsWith(QStringLiteral("duckdns skipped. (203.0.113.7)")));
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
    QVERIFY(dlg.grab().save(QStringLiteral(TOLVA_SCREENSHOT_DIR "/test_dialog.png")));
}

QTEST_MAIN(ServiceTestTest)
#include "tst_service_test.moc"
