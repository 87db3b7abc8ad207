// The address check: the settings dialog's button runs the service program's "-query" in a
// dialog that shows its output as it comes and says at the end whether an address was found;
// the output kept is bounded and closing ends a check that still runs.
#include <sys/stat.h>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "configurator/shell/query_dlg.h"
#include "resources/modal_runner.h"
#include "tests/configurator/dialog_child.h"
#include "tests/configurator/service/sandbox.h"

using tolva::ModalHook;
using tolva::test::Child;
using tolva::test::RegistrySandbox;

namespace {

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString Output(const QDialog& dlg) {
    return Child<QPlainTextEdit>(dlg, "IDC_QUERY_OUTPUT").toPlainText();
}

QString Result(const QDialog& dlg) {
    return Child<QLabel>(dlg, "IDC_QUERY_RESULT").text();
}

// A program file in the sandbox, executable unless told otherwise.
QString WriteProgram(const RegistrySandbox& sandbox, const QString& name, const QByteArray& text,
                     bool executable = true) {
    const QString path = sandbox.Path(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
    }
    file.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
    return path;
}

}  // namespace

class QueryDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void theLastLineFollowsTheExitStatus_data();
    void theLastLineFollowsTheExitStatus();
    void theOutputKeptIsBoundedAndClosingEndsTheCheck();
    void screenshot();
};

void QueryDlgTest::theLastLineFollowsTheExitStatus_data() {
    QTest::addColumn<QByteArray>("script");  // null: no such program
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QStringList>("lines");  // what the output shows before the last line
    QTest::addColumn<QString>("result");

    QTest::newRow("found, the address last")
        << QByteArray(
               "#!/bin/sh\necho \"Site http://127.0.0.1/: 203.0.113.7\"\n"
               "printf '203.0.113.7\\r\\n'\n")
        << true << QStringList{"Site http://127.0.0.1/: 203.0.113.7", "203.0.113.7"}
        << Text("アドレス 203.0.113.7 が見つかりました。");
    QTest::newRow("found, the last line is no address")
        << QByteArray("#!/bin/sh\nprintf 'something else'\n") << true
        << QStringList{"something else"} << Text("アドレスが見つかりました。");
    // The program gets "-query" as its one argument and runs in its own folder.
    QTest::newRow("nothing found")
        << QByteArray("#!/bin/sh\necho \"$# $1 $(pwd)\" >&2\nexit 1\n") << true
        << QStringList{"1 -query " + QFileInfo(QDir::tempPath()).canonicalFilePath()}
        << Text("アドレスが見つかりませんでした。");
    QTest::newRow("another exit code") << QByteArray("#!/bin/sh\nexit 3\n") << true << QStringList{}
                                       << Text("確認できませんでした（終了コード 3）。");
    QTest::newRow("killed by a signal")
        << QByteArray("#!/bin/sh\necho half\nkill -SEGV $$\n") << true << QStringList{"half"}
        << Text("確認のプログラムが異常終了しました。");
    QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << false << QStringList{}
                                    << Text("確認のプログラム（%1）を起動できませんでした。");
    QTest::newRow("no such program") << QByteArray() << true << QStringList{}
                                     << Text("確認のプログラム（%1）を起動できませんでした。");
}

void QueryDlgTest::theLastLineFollowsTheExitStatus() {
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(QStringList, lines);
    QFETCH(QString, result);
    RegistrySandbox sandbox;
    const QString program = script.isNull() ? sandbox.Path("zorvic")
                                            : WriteProgram(sandbox, "zorvic", script, executable);
    result = result.arg(program);
    for (QString& line : lines) {
        // The sandbox folder stands where the rows name the temporary folder.
        line.replace(QFileInfo(QDir::tempPath()).canonicalFilePath(),
                     QFileInfo(sandbox.Path(".")).canonicalFilePath());
    }
    CQueryDlg dlg(program);
    dlg.show();
    dlg.Start();
    QTRY_COMPARE(Result(dlg), result);
    QVERIFY(!dlg.Running());
    QCOMPARE(Output(dlg), lines.join('\n'));
}

// A program that writes without end: the dialog keeps no more than its limit, says that the
// rest is not shown, and closing kills the program.
void QueryDlgTest::theOutputKeptIsBoundedAndClosingEndsTheCheck() {
    RegistrySandbox sandbox;
    const QString program =
        WriteProgram(sandbox, "zorvic", "#!/bin/sh\necho $$ > pid\nexec yes 203.0.113.7\n");
    bool ran = false;
    ModalHook::Push([&](QDialog& dlg) {
        auto& query = static_cast<CQueryDlg&>(dlg);
        QTRY_VERIFY(
            Output(dlg).endsWith(Text("（出力が多すぎるため、これより後は表示しません。）")));
        QVERIFY(query.Running());
        QVERIFY(Output(dlg).size() <= CQueryDlg::kOutputLimit + 100);
        QCOMPARE(Result(dlg), Text("確認しています…"));
        // Reading goes on meanwhile, so the program is not held up writing.
        QTest::qWait(200);
        QVERIFY(Output(dlg).size() <= CQueryDlg::kOutputLimit + 100);
        Child<QPushButton>(dlg, "IDCLOSE").click();
        QVERIFY(!query.Running());
        QVERIFY(!dlg.isVisible());
        ran = true;
    });
    CQueryDlg dlg(program);
    dlg.Start();
    QCOMPARE(tolva::RunModal(dlg), int(QDialog::Rejected));
    QVERIFY(ran);
    QFile pidFile(sandbox.Path("pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    QVERIFY(!pid.isEmpty());
    QVERIFY2(!QFileInfo::exists("/proc/" + pid), "the check still runs");
}

// The dialog at the end of a check that found an address, with output lines in the form the
// service program writes them.
void QueryDlgTest::screenshot() {
    RegistrySandbox sandbox;
    const QString program = WriteProgram(sandbox, "zorvic",
                                         "#!/bin/sh\n"
                                         "echo 'Local address: 192.0.2.2 (not public)'\n"
                                         "echo 'Site https://api.ipify.org/: 203.0.113.7'\n"
                                         "echo 'Site https://ipv4.icanhazip.com/: 203.0.113.7'\n"
                                         "echo 203.0.113.7\n");
    CQueryDlg dlg(program);
    dlg.show();
    dlg.Start();
    QTRY_VERIFY(!dlg.Running());
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QDir().mkpath(QStringLiteral(TOLVA_SCREENSHOT_DIR));
    QVERIFY(dlg.grab().save(QStringLiteral(TOLVA_SCREENSHOT_DIR "/query_dialog.png")));
}

QTEST_MAIN(QueryDlgTest)
#include "tst_query_dlg.moc"
