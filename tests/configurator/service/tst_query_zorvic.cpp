// The settings dialog's address check with the real service program beside the test, as zorvic
// lies beside Tolva when installed: it asks the user's echo site from the saved settings, here a
// loopback HTTP server, and the dialog shows what it printed and whether an address was found.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <string>

#include "configurator/shell/query_dlg.h"
#include "configurator/shell/service_commands.h"
#include "configurator/shell/settings_command.h"
#include "resources/modal_runner.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/service/sandbox.h"
#include "tests/support/loopback/loopback_server.h"

using tamsel::test::LoopbackServer;
using tamsel::test::Reply;
using tolva::ModalHook;
using tolva::test::Child;
using tolva::test::RegistrySandbox;

namespace {

constexpr char kKey[] = "SOFTWARE\\TAMSEL\\TOLVA";
// The longest a check against loopback may take here.
constexpr int kCheckMs = 20000;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The saved settings name the user's echo site, asked alone.
void SaveUserSite(const RegistrySandbox& sandbox, std::uint16_t port) {
    sandbox.SetDword(kKey, "QueryIP", 1);
    sandbox.SetString(kKey, "QueryIPSite", "http://127.0.0.1:" + QByteArray::number(port) + "/");
}

struct Shown {
    QStringList lines;
    QString result;
    bool stillRunning = true;
};

// Opens the settings dialog, clicks the check button and waits for the check to end; what the
// check dialog showed.
Shown RunCheck(const char* screenshot = nullptr) {
    Shown shown;
    ModalHook::Push([&shown, screenshot](QDialog& settings) {
        ModalHook::Push([&shown, screenshot](QDialog& dlg) {
            auto& query = static_cast<CQueryDlg&>(dlg);
            QTRY_VERIFY_WITH_TIMEOUT(!query.Running(), kCheckMs);
            shown.stillRunning = false;
            shown.lines = Child<QPlainTextEdit>(dlg, "IDC_QUERY_OUTPUT").toPlainText().split('\n');
            shown.result = Child<QLabel>(dlg, "IDC_QUERY_RESULT").text();
            if (screenshot != nullptr) {
                QVERIFY(QTest::qWaitForWindowExposed(&dlg));
                QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
                QVERIFY(dlg.grab().save(QStringLiteral(TOLVA_SCREENSHOT_DIR "/") +
                                        QString::fromLatin1(screenshot) + ".png"));
            }
            Child<QPushButton>(dlg, "IDCLOSE").click();
        });
        Child<QPushButton>(settings, "IDC_QUERY").click();
        QVERIFY(!ModalHook::Pending());
        Child<QPushButton>(settings, "IDCANCEL").click();
    });
    tolva::RunSettingsCommand(nullptr);
    return shown;
}

}  // namespace

class QueryZorvicTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void theUsersSiteAnswersAndTheAddressIsShown();
    void aSiteThatDoesNotAnswerFindsNothing();
};

void QueryZorvicTest::initTestCase() {
    QVERIFY2(QFileInfo(tolva::ServiceProgramPath()).isExecutable(),
             qPrintable(tolva::ServiceProgramPath()));
}

void QueryZorvicTest::theUsersSiteAnswersAndTheAddressIsShown() {
    RegistrySandbox sandbox;
    LoopbackServer echo(
        {Reply::Answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                       "203.0.113.7\n")});
    SaveUserSite(sandbox, echo.Port());
    const Shown shown = RunCheck("query_dialog_zorvic");
    QVERIFY(!shown.stillRunning);
    QCOMPARE(shown.result, Text("アドレス 203.0.113.7 が見つかりました。"));
    QCOMPARE(shown.lines.last(), QString("203.0.113.7"));
    QVERIFY2(shown.lines.size() > 1, "the site's answer is shown before the address");
    const auto served = echo.Wait();
    QCOMPARE(served.size(), std::size_t{1});
    QVERIFY(served[0].request.starts_with("GET / "));
    // The check runs in the program's folder and leaves nothing there.
    QCOMPARE(QDir(QCoreApplication::applicationDirPath())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList({"tst_query_zorvic", "zorvic"}));
}

void QueryZorvicTest::aSiteThatDoesNotAnswerFindsNothing() {
    RegistrySandbox sandbox;
    std::uint16_t port = 0;
    {
        LoopbackServer gone({});
        port = gone.Port();
        gone.Stop();
    }
    SaveUserSite(sandbox, port);
    const Shown shown = RunCheck();
    QVERIFY(!shown.stillRunning);
    QCOMPARE(shown.result, Text("アドレスが見つかりませんでした。"));
    QVERIFY(!shown.lines.join('\n').contains("203.0.113"));
    QCOMPARE(shown.lines.last(), QString("No address was found."));
}

QTEST_MAIN(QueryZorvicTest)
#include "tst_query_zorvic.moc"
