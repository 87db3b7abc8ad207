// The help command: the browser command and the address as its one argument, started without
// a shell; and the real starter hands arguments to the program untouched.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "configurator/shell/help_command.h"
#include "configurator/shell/process_starter.h"
#include "resources/message_box.h"

using tolva::MessageBoxHook;
using tolva::ProcessLaunch;

namespace {

// Records what would be started, answering with `succeeds`.
struct RecordedStarts {
    explicit RecordedStarts(bool succeeds) {
        tolva::SetProcessStarterForTest([this, succeeds](const ProcessLaunch& launch) {
            launches.push_back(launch);
            return succeeds;
        });
        MessageBoxHook::Enable();
    }
    ~RecordedStarts() {
        tolva::SetProcessStarterForTest({});
        MessageBoxHook::Disable();
    }
    std::vector<ProcessLaunch> launches;
};

}  // namespace

class HelpCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void addressIsTheHelpPageOnTheBuildsHost();
    void opensTheAddressWithXdgOpenAsOneArgument_data();
    void opensTheAddressWithXdgOpenAsOneArgument();
    void realStarterPassesArgumentsWithoutAShell();
    void realStarterReportsAProgramThatCannotStart();
};

void HelpCommandTest::addressIsTheHelpPageOnTheBuildsHost() {
    QCOMPARE(tolva::HelpPageAddress(),
             QStringLiteral("http://" TOLVA_HELP_HOST "/jp/tolva/index.html"));
}

void HelpCommandTest::opensTheAddressWithXdgOpenAsOneArgument_data() {
    QTest::addColumn<bool>("browserStarts");
    QTest::newRow("browser starts") << true;
    QTest::newRow("no browser can start") << false;
}

void HelpCommandTest::opensTheAddressWithXdgOpenAsOneArgument() {
    QFETCH(bool, browserStarts);
    RecordedStarts starts(browserStarts);
    tolva::OpenHelpPage();
    QCOMPARE(starts.launches.size(), std::size_t{1});
    QCOMPARE(starts.launches.front().program, QStringLiteral("xdg-open"));
    QCOMPARE(starts.launches.front().arguments, QStringList{tolva::HelpPageAddress()});
    QVERIFY(MessageBoxHook::Shown().empty());
}

// A shell would split the name at the blank, run the command substitution and the pipe; the
// program must receive it as one argument, byte for byte.
void HelpCommandTest::realStarterPassesArgumentsWithoutAShell() {
    QTemporaryDir dir;
    const QString name = QStringLiteral("a b;$(touch c)|touch d&e'f\"g");
    QVERIFY(tolva::StartProcess({QStringLiteral("touch"), {name}, dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(name)), 5000);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

void HelpCommandTest::realStarterReportsAProgramThatCannotStart() {
    QVERIFY(!tolva::StartProcess({QStringLiteral("no-such-program-tolva"), {}, {}}));
}

QTEST_MAIN(HelpCommandTest)
#include "tst_help_command.moc"
