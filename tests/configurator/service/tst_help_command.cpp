// The help command: the browser command and the address as its one argument, started without
// a shell; and the real starter hands arguments to the program untouched.
#include <QDir>
#include <QProcess>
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

// An address on a name reserved for examples, standing for a real help host.
const QString kAddress = QStringLiteral("http://www.example.com/jp/tolva/index.html");

QStringList ShownTexts() {
    QStringList texts;
    for (const tolva::ShownMessage& message : MessageBoxHook::Shown()) {
        texts << message.text;
    }
    return texts;
}

// Puts one folder in place of the program search path for its lifetime.
class SearchPath {
  public:
    explicit SearchPath(const QString& folder) : previous_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(folder));
    }
    ~SearchPath() { qputenv("PATH", previous_); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

  private:
    QByteArray previous_;
};

void WriteProgram(const QString& path, const QString& script) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));
}

}  // namespace

class HelpCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void addressIsTheHelpPageOnTheBuildsHost();
    void buildWithoutAHelpPageSaysSo();
    void opensTheAddressWithXdgOpenAsOneArgument_data();
    void opensTheAddressWithXdgOpenAsOneArgument();
    void browserThatCannotOpenIsTold_data();
    void browserThatCannotOpenIsTold();
    void withoutXdgOpenTheUserIsTold();
    void realStarterPassesArgumentsWithoutAShell();
    void realStarterReportsAProgramThatCannotStart();
};

void HelpCommandTest::addressIsTheHelpPageOnTheBuildsHost() {
    QCOMPARE(tolva::HelpPageAddress(),
             QStringLiteral("http://" TOLVA_HELP_HOST "/jp/tolva/index.html"));
}

// A build whose help host is still the reserved stand-in has no page: the user is told, and no
// browser opens on an address that cannot exist.
void HelpCommandTest::buildWithoutAHelpPageSaysSo() {
    if (!QStringLiteral(TOLVA_HELP_HOST).endsWith(QStringLiteral(".invalid"))) {
        QSKIP("this build names a real help host");
    }
    RecordedStarts starts(true);
    tolva::OpenHelpPage(nullptr);
    QVERIFY(starts.launches.empty());
    QCOMPARE(ShownTexts(),
             QStringList{QString::fromUtf8(
                 "ヘルプのページが用意されていないため\nヘルプを表示できませんでした。")});
}

void HelpCommandTest::opensTheAddressWithXdgOpenAsOneArgument_data() {
    QTest::addColumn<bool>("browserStarts");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("browser starts") << true << QStringList{};
    QTest::newRow("xdg-open cannot start")
        << false
        << QStringList{QString::fromUtf8("ブラウザを開くコマンド(xdg-open)が起動できないため\n"
                                         "ヘルプを表示できませんでした。")};
}

void HelpCommandTest::opensTheAddressWithXdgOpenAsOneArgument() {
    QFETCH(bool, browserStarts);
    QFETCH(QStringList, messages);
    RecordedStarts starts(browserStarts);
    tolva::OpenHelpAddress(nullptr, kAddress);
    QCOMPARE(starts.launches.size(), std::size_t{1});
    QCOMPARE(starts.launches.front().program, QStringLiteral("xdg-open"));
    QCOMPARE(starts.launches.front().arguments, QStringList{kAddress});
    QCOMPARE(ShownTexts(), messages);
}

// The real xdg-open is replaced by a stand-in on the search path that ends as told: a failure
// (3: no browser it could start) is reported once it has ended; success says nothing.
void HelpCommandTest::browserThatCannotOpenIsTold_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("no browser") << 3
                                << QStringList{QString::fromUtf8(
                                       "ブラウザが開けなかったため\nヘルプを表示できませんでした。"
                                       "(xdg-open: 3)")};
    QTest::newRow("browser opened") << 0 << QStringList{};
}

void HelpCommandTest::browserThatCannotOpenIsTold() {
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);
    QTemporaryDir bin;
    const QString seen = bin.filePath(QStringLiteral("seen"));
    WriteProgram(
        bin.filePath(QStringLiteral("xdg-open")),
        QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(seen).arg(exitCode));
    const SearchPath path(bin.path());
    MessageBoxHook::Enable();
    tolva::OpenHelpAddress(nullptr, kAddress);
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(ShownTexts(), messages);
    QFile file(seen);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), kAddress);
    MessageBoxHook::Disable();
}

void HelpCommandTest::withoutXdgOpenTheUserIsTold() {
    QTemporaryDir empty;
    const SearchPath path(empty.path());
    MessageBoxHook::Enable();
    tolva::OpenHelpAddress(nullptr, kAddress);
    QCOMPARE(ShownTexts(),
             QStringList{QString::fromUtf8("ブラウザを開くコマンド(xdg-open)が起動できないため\n"
                                           "ヘルプを表示できませんでした。")});
    MessageBoxHook::Disable();
}

// A shell would split the name at the blank, run the command substitution and the pipe; the
// program must receive it as one argument, byte for byte.
void HelpCommandTest::realStarterPassesArgumentsWithoutAShell() {
    QTemporaryDir dir;
    const QString name = QStringLiteral("a b;$(touch c)|touch d&e'f\"g");
    QVERIFY(tolva::StartProcess({QStringLiteral("touch"), {name}, dir.path(), {}}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(name)), 5000);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

void HelpCommandTest::realStarterReportsAProgramThatCannotStart() {
    QVERIFY(!tolva::StartProcess({QStringLiteral("no-such-program-tolva"), {}, {}, {}}));
}

QTEST_MAIN(HelpCommandTest)
#include "tst_help_command.moc"
