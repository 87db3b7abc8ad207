// Tolva run by a desktop user: the table in the install folder and the settings key are root's,
// so a member of the table group reads the table and writes both through the real tolva-helper,
// started by a stand-in for pkexec (a set-user-ID program of the test's own that answers as
// polkit would be told to). A refusal, a dismissed authentication or a missing pkexec is told
// in Japanese; root keeps writing directly. Each user's part runs in a child process with that
// user's identity.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <functional>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/domains_core/privileged_helper.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/settings_command.h"
#include "configurator/shell/tolva_app.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "tests/configurator/tolva_fixture.h"
#include "tests/support/accounts/accounts.h"

using tamsel::test::Identity;
using tamsel::test::TestAccounts;
using tolva::MessageBoxHook;
using tolva::ModalHook;
using tolva::test::Record;
using tolva::test::TolvaFolder;

namespace {

// What each end of pkexec is told as, and what to do about it. A member of the group is never
// told to join it.
constexpr char kRefused[] =
    "変更が許可されませんでした。\n「tamsel」グループに入るか、管理者のパスワードで認証して下さい"
    "。";
constexpr char kMemberWithoutRule[] =
    "「tamsel」グループの一員ですが、polkit の規則が変更を許可していません。\n"
    "管理者に、polkit の規則 50-tamsel.rules が入っているか確かめてもらって下さい。";
constexpr char kNoAgent[] =
    "変更には認証が必要ですが、認証の画面を出すプログラム（認証エージェント）が動いていません。\n";
constexpr char kDismissed[] =
    "認証が取り消されたため、変更しませんでした。\n"
    "変更するには、もう一度操作して認証の画面でパスワードを入力して下さい。";
constexpr char kNoPolkit[] =
    "変更を許可する polkit に問い合わせられなかったため、変更できません。\n"
    "管理者に、polkit（polkitd）が動いているか確かめてもらって下さい。\n"
    "(Error getting authority: Error initializing authority: Could not connect: No such file or "
    "directory)";
constexpr char kHelperNotRun[] =
    "tolva-helper を起動できなかったため、変更できません。\n"
    "管理者に、パッケージを入れ直してもらって下さい。\n(Cannot run program %1: Permission denied)";
constexpr char kHelperFailed[] =
    "tolva-helper が正常に終わらなかったため、変更できませんでした。\n"
    "下の内容を管理者に伝えて下さい。\n"
    "(tolva-helper: not run as root (run it through pkexec))";
constexpr char kNoPkexec[] =
    "pkexec が見つからないため、変更できません。\npkexec パッケージをインストールして下さい。";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray Local(const QString& path) {
    return QFile::encodeName(path);
}

struct stat StatOf(const QString& path) {
    struct stat info {};
    ::lstat(Local(path).constData(), &info);
    return info;
}

// A check inside a child process: what did not hold goes to the test's output, and counts.
int Expect(bool holds, const QString& what) {
    if (!holds) {
        std::fprintf(stderr, "not as expected: %s\n", qPrintable(what));
    }
    return holds ? 0 : 1;
}

// The install folder as the package lays it out: root's, with the helper and the profiles in
// it, the registry's folder root's too, and a stand-in pkexec in a folder of its own.
class Installed {
  public:
    Installed() : accounts("tamsel") {
        ::chmod(Local(folder.Path()).constData(), 0755);
        ::chmod(Local(folder.RegistryFolder()).constData(), 0755);
        QDir().mkpath(folder.RegistryFolder() + "/SOFTWARE/TAMSEL/TOLVA");
        tolva::test::WriteStandardProfiles(folder);
        QFile::copy(QStringLiteral(TAMSEL_HELPER_BINARY), folder.Path("tolva-helper"));
        ::chmod(Local(bin.path()).constData(), 0755);
        const QString pkexec = bin.filePath("pkexec");
        QFile::copy(QStringLiteral(TAMSEL_FAKE_PKEXEC), pkexec);
        ::chown(Local(pkexec).constData(), 0, 0);
        ::chmod(Local(pkexec).constData(), 04755);
        Answer("allow");
        tolva::SetHelperSiteForTest(tolva::HelperSite{folder.Path(), folder.RegistryFolder()});
    }
    ~Installed() { tolva::SetHelperSiteForTest(std::nullopt); }

    // Whether the stand-in runs programs as root for a user: not where set-user-ID programs are
    // ignored (a file system mounted nosuid). Leaves no call behind.
    bool StandInWorks() const {
        const auto run = tamsel::test::RunProgram(
            {Local(bin.filePath("pkexec")).toStdString(), "/usr/bin/id", "-u"}, Member());
        QFile::remove(bin.filePath("calls"));
        return run.exitCode == 0 && run.output == "0\n";
    }

    void Answer(const char* answer) {
        QFile file(bin.filePath("answer"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(answer);
    }

    // The calls the stand-in got: the caller's uid, then the arguments.
    QList<QStringList> Calls() const {
        QFile file(bin.filePath("calls"));
        QList<QStringList> calls;
        if (!file.open(QIODevice::ReadOnly)) {
            return calls;
        }
        const QList<QByteArray> items = file.readAll().split('\0');
        for (qsizetype i = 0; i + 1 < items.size();) {
            const qsizetype count = items[i++].toLongLong();
            QStringList call;
            for (qsizetype k = 0; k < count && i < items.size(); ++k) {
                call << QString::fromLocal8Bit(items[i++]);
            }
            calls.append(call);
        }
        return calls;
    }

    QStringList TableCall(const Identity& who) const {
        return {QString::number(who.uid), "--disable-internal-agent", folder.Path("tolva-helper"),
                "write-table"};
    }

    void WriteTable(const QByteArray& table, uid_t owner, gid_t group, mode_t mode) {
        folder.Write("ddns.tbl", table);
        ::chown(Local(folder.Path("ddns.tbl")).constData(), owner, group);
        ::chmod(Local(folder.Path("ddns.tbl")).constData(), mode);
    }

    QString Setting(const char* name) const {
        QFile file(folder.RegistryFolder() + "/SOFTWARE/TAMSEL/TOLVA/" + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs `body` as `who`, with the stand-in first on the search path (or, with `noPkexec`,
    // no pkexec anywhere on it); gives the number of checks that did not hold.
    int As(const Identity& who, const std::function<int()>& body, bool noPkexec = false) const {
        const QByteArray path =
            noPkexec ? Local(bin.filePath("none")) : Local(bin.path()) + ":/usr/bin:/bin";
        return tamsel::test::RunAs(who, [&] {
            qputenv("PATH", path);
            return body();
        });
    }

    const Identity& Member() const { return accounts.Member().identity; }
    const Identity& Outsider() const { return accounts.Outsider().identity; }
    gid_t Group() const { return accounts.GroupId(); }

    TestAccounts accounts;
    TolvaFolder folder;
    QTemporaryDir bin;
};

// Deletes an entry through the real application, answering the question with OK; gives the
// messages shown after the question and checks the entry stayed in the list and the tree.
int DeleteAndExpectFailure(const QString& name, const QString& expected) {
    CtolvaApp app;
    app.InitInstance();
    VudadiZori* view = app.GetMainWnd()->GetActiveView();
    view->expandAll();
    QTreeWidgetItem* item = view->FindChildItem(view->topLevelItem(0), name);
    ModalHook::Push([](QDialog& dlg) { dlg.reject(); });
    view->setCurrentItem(item);
    MessageBoxHook::Clear();
    MessageBoxHook::SetNextAnswer(QMessageBox::Ok);
    app.GetDocument()->OnDdnsDelete();
    const auto& shown = MessageBoxHook::Shown();
    int failed = Expect(shown.size() == 2, QStringLiteral("two messages"));
    if (shown.size() == 2) {
        failed += Expect(shown[1].text == expected, shown[1].text);
    }
    failed += Expect(app.GetDocument()->m_nCount == 2, QStringLiteral("the entry is kept"));
    failed += Expect(view->FindChildItem(view->topLevelItem(0), name) != nullptr,
                     QStringLiteral("the item is kept"));
    return failed;
}

// Every case starts with the accounts made and the stand-in working.
#define READY(site)                                                                             \
    do {                                                                                        \
        QCOMPARE(QString::fromStdString((site).accounts.Error()), QString());                   \
        if (!(site).StandInWorks()) {                                                           \
            QSKIP("set-user-ID programs do not run in the temporary folder (mounted nosuid?)"); \
        }                                                                                       \
    } while (false)

}  // namespace

class DesktopAccessTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void memberSavesTheTableThroughTheHelper();
    void memberMakesTheFirstTable();
    void refusalsAreToldAndTheChangeIsUndone_data();
    void refusalsAreToldAndTheChangeIsUndone();
    void aTableTheHelperWouldRefuseIsToldWithoutAsking();
    void outsiderCannotReadTheTableAndIsNeverAsked();
    void theHelperSavesOnlyTheTableOfItsOwnFolder();
    void rootKeepsWritingDirectly();
    void aNewTableWrittenDirectlyIsSharedWhereTheUserMayShareIt();
    void memberWritesTheSettingsThroughTheHelperInOneCall();
    void aSettingsRefusalIsTold_data();
    void aSettingsRefusalIsTold();
    void aSiteTheServiceCannotReadIsToldAndTheRestIsStored();
};

void DesktopAccessTest::init() {
    if (::geteuid() != 0) {
        QSKIP("needs root to make accounts and a set-user-ID stand-in for pkexec");
    }
}

void DesktopAccessTest::memberSavesTheTableThroughTheHelper() {
    Installed site;
    READY(site);
    site.WriteTable(Record("one") + Record("two"), 0, site.Group(), 0640);
    const int failed = site.As(site.Member(), [] {
        CtolvaDoc doc;
        doc.LoadTable();
        int failures = Expect(doc.m_nCount == 2 && !doc.TableUnreadable(), "read as a member");
        doc.m_pEntry[0]->szEmail = "changed@x";
        int error = 0;
        failures += Expect(doc.SaveTable(&error), "saved: " + doc.SaveFailure());
        return failures;
    });
    QCOMPARE(failed, 0);
    QCOMPARE(site.folder.Read("ddns.tbl"),
             Record("one").replace("me@example.jp", "changed@x") + Record("two"));
    const struct stat info = StatOf(site.folder.Path("ddns.tbl"));
    QCOMPARE(info.st_uid, 0u);
    QCOMPARE(info.st_gid, site.Group());
    QCOMPARE(info.st_mode & 07777, 0640u);
    QCOMPARE(site.Calls(), QList<QStringList>{site.TableCall(site.Member())});
}

void DesktopAccessTest::memberMakesTheFirstTable() {
    Installed site;
    READY(site);
    const int failed = site.As(site.Member(), [] {
        CtolvaDoc doc;
        doc.LoadTable();
        doc.m_pEntry[0] = std::make_unique<CDomainEntry>();
        doc.m_pEntry[0]->szName = "first";
        doc.m_pEntry[0]->szProvider = "myprov";
        doc.m_nCount = 1;
        return Expect(doc.SaveTable(), "saved: " + doc.SaveFailure());
    });
    QCOMPARE(failed, 0);
    QVERIFY(site.folder.Read("ddns.tbl").startsWith("first\n"));
    const struct stat info = StatOf(site.folder.Path("ddns.tbl"));
    QCOMPARE(info.st_uid, 0u);
    QCOMPARE(info.st_gid, site.Group());
    QCOMPARE(info.st_mode & 07777, 0640u);
}

void DesktopAccessTest::refusalsAreToldAndTheChangeIsUndone_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("noPkexec");
    QTest::addColumn<QString>("reason");
    QTest::newRow("polkit refuses a member")
        << QByteArray("deny") << false
        << Text("変更が許可されませんでした。\n") + Text(kMemberWithoutRule);
    QTest::newRow("the user dismisses it") << QByteArray("dismiss") << false << Text(kDismissed);
    QTest::newRow("no authentication agent")
        << QByteArray("noagent") << false << Text(kNoAgent) + Text(kMemberWithoutRule);
    QTest::newRow("polkit unreachable") << QByteArray("nopolkit") << false << Text(kNoPolkit);
    QTest::newRow("the helper cannot be started")
        << QByteArray("cannotrun") << false << Text(kHelperNotRun);
    QTest::newRow("the helper itself fails")
        << QByteArray("asuser") << false << Text(kHelperFailed);
    QTest::newRow("no pkexec") << QByteArray("allow") << true << Text(kNoPkexec);
}

void DesktopAccessTest::refusalsAreToldAndTheChangeIsUndone() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, noPkexec);
    QFETCH(QString, reason);
    Installed site;
    READY(site);
    const QByteArray table = Record("one") + Record("two");
    site.WriteTable(table, 0, site.Group(), 0640);
    site.Answer(answer.constData());
    const QString expected =
        Text("ddns.tbl に保存できませんでした。\n%1\n変更は取り消しました。\n(%2)")
            .arg(reason.arg(site.folder.Path("tolva-helper")), site.folder.Path("ddns.tbl"));
    const int failed = site.As(
        site.Member(), [&] { return DeleteAndExpectFailure("two", expected); }, noPkexec);
    QCOMPARE(failed, 0);
    QCOMPARE(site.folder.Read("ddns.tbl"), table);
    QCOMPARE(site.Calls().size(), noPkexec ? 0 : 1);
}

// A record the helper would refuse (here one written by root by hand) is named for the user,
// and polkit is not asked for a write that cannot happen.
void DesktopAccessTest::aTableTheHelperWouldRefuseIsToldWithoutAsking() {
    Installed site;
    READY(site);
    site.WriteTable(Record("one") + Record("a/b"), 0, site.Group(), 0640);
    const int failed = site.As(site.Member(), [] {
        CtolvaDoc doc;
        doc.LoadTable();
        doc.m_pEntry[0]->szEmail = "changed@x";
        int failures = Expect(!doc.SaveTable(), "refused");
        failures +=
            Expect(doc.SaveFailure() ==
                       Text("ddns.tbl の5行目からの登録「a/b」:\n「表示名」はファイル名に"
                            "使えない名前です。「/」を含む名前、「.」、「..」は使えません。"),
                   doc.SaveFailure());
        return failures;
    });
    QCOMPARE(failed, 0);
    QVERIFY(site.Calls().isEmpty());
    QCOMPARE(site.folder.Read("ddns.tbl"), Record("one") + Record("a/b"));
}

// Outside the group the table cannot be read; Tolva says so and never offers it to the helper,
// whose save would lose the records the user could not see.
void DesktopAccessTest::outsiderCannotReadTheTableAndIsNeverAsked() {
    Installed site;
    READY(site);
    site.WriteTable(Record("one"), 0, site.Group(), 0640);
    const int failed = site.As(site.Outsider(), [] {
        CtolvaDoc doc;
        doc.LoadTable();
        int failures = Expect(doc.TableUnreadable() && doc.m_nCount == 0, "unreadable");
        failures += Expect(!doc.SaveTable(), "not saved");
        return failures;
    });
    QCOMPARE(failed, 0);
    QVERIFY(site.Calls().isEmpty());
    QCOMPARE(site.folder.Read("ddns.tbl"), Record("one"));
}

// Started in another folder, Tolva's table is not the one the helper saves: the user is told
// the folder may not be written, and the install folder's table is untouched.
void DesktopAccessTest::theHelperSavesOnlyTheTableOfItsOwnFolder() {
    Installed site;
    READY(site);
    site.WriteTable(Record("installed"), 0, site.Group(), 0640);
    QTemporaryDir other;
    ::chmod(Local(other.path()).constData(), 0755);
    const QString otherTable = other.filePath("ddns.tbl");
    QFile file(otherTable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Record("other"));
    file.close();
    ::chown(Local(otherTable).constData(), 0, site.Group());
    ::chmod(Local(otherTable).constData(), 0640);
    const int failed = site.As(site.Member(), [&] {
        QDir::setCurrent(other.path());
        CtolvaDoc doc;
        doc.LoadTable();
        doc.m_pEntry[0]->szEmail = "changed@x";
        int error = 0;
        int failures = Expect(!doc.SaveTable(&error) && error == EACCES, "refused");
        failures += Expect(doc.SaveFailure().isEmpty(), doc.SaveFailure());
        return failures;
    });
    QCOMPARE(failed, 0);
    QVERIFY(site.Calls().isEmpty());
    QCOMPARE(site.folder.Read("ddns.tbl"), Record("installed"));
}

// Root writes the table itself, keeping its owner, group and mode, and a new table of root's is
// shared with the group from its first byte.
void DesktopAccessTest::rootKeepsWritingDirectly() {
    Installed site;
    READY(site);
    CtolvaDoc doc;
    doc.LoadTable();
    doc.m_pEntry[0] = std::make_unique<CDomainEntry>();
    doc.m_pEntry[0]->szName = "first";
    doc.m_nCount = 1;
    QVERIFY(doc.SaveTable());
    struct stat info = StatOf(site.folder.Path("ddns.tbl"));
    QCOMPARE(info.st_uid, 0u);
    QCOMPARE(info.st_gid, site.Group());
    QCOMPARE(info.st_mode & 07777, 0640u);
    ::chown(Local(site.folder.Path("ddns.tbl")).constData(), 0, 0);
    ::chmod(Local(site.folder.Path("ddns.tbl")).constData(), 0600);
    doc.m_pEntry[0]->szEmail = "changed@x";
    QVERIFY(doc.SaveTable());
    info = StatOf(site.folder.Path("ddns.tbl"));
    QCOMPARE(info.st_gid, 0u);
    QCOMPARE(info.st_mode & 07777, 0600u);
    QVERIFY(site.folder.Read("ddns.tbl").contains("changed@x"));
    QVERIFY(site.Calls().isEmpty());
}

// In a folder of the user's own, a new table is shared with the group when the user is a member
// (and may give it that group), and stays the user's alone otherwise.
void DesktopAccessTest::aNewTableWrittenDirectlyIsSharedWhereTheUserMayShareIt() {
    Installed site;
    READY(site);
    const struct {
        const Identity* who;
        gid_t group;
        mode_t mode;
    } cases[] = {{&site.Member(), site.Group(), 0640},
                 {&site.Outsider(), site.Outsider().gid, 0600}};
    for (const auto& c : cases) {
        QTemporaryDir own;
        ::chown(Local(own.path()).constData(), c.who->uid, c.who->gid);
        const int failed = site.As(*c.who, [&] {
            QDir::setCurrent(own.path());
            CtolvaDoc doc;
            doc.m_pEntry[0] = std::make_unique<CDomainEntry>();
            doc.m_pEntry[0]->szName = "mine";
            doc.m_nCount = 1;
            return Expect(doc.SaveTable(), "saved directly");
        });
        QCOMPARE(failed, 0);
        const struct stat info = StatOf(own.filePath("ddns.tbl"));
        QCOMPARE(info.st_uid, c.who->uid);
        QCOMPARE(info.st_gid, c.group);
        QCOMPARE(info.st_mode & 07777, c.mode);
    }
    QVERIFY(site.Calls().isEmpty());
}

void DesktopAccessTest::memberWritesTheSettingsThroughTheHelperInOneCall() {
    Installed site;
    READY(site);
    const int failed = site.As(site.Member(), [] {
        const auto message = tolva::StoreServiceSettings({60, 1, -1, "http://echo.example.jp/"});
        return Expect(!message, message.value_or(QString()));
    });
    QCOMPARE(failed, 0);
    QCOMPARE(site.Setting("Timeout"), QStringLiteral("dword:0000003c"));
    QCOMPARE(site.Setting("LogEnabled"), QStringLiteral("dword:00000001"));
    QCOMPARE(site.Setting("QueryIP"), QStringLiteral("dword:ffffffff"));
    QCOMPARE(site.Setting("QueryIPSite"), QStringLiteral("sz:http://echo.example.jp/"));
    QCOMPARE(StatOf(site.folder.RegistryFolder() + "/SOFTWARE/TAMSEL/TOLVA/Timeout").st_uid, 0u);
    const QStringList call{QString::number(site.Member().uid),
                           "--disable-internal-agent",
                           site.folder.Path("tolva-helper"),
                           "write-settings",
                           "Timeout",
                           "60",
                           "LogEnabled",
                           "1",
                           "QueryIP",
                           "-1",
                           "QueryIPSite",
                           "http://echo.example.jp/"};
    QCOMPARE(site.Calls(), QList<QStringList>{call});
}

void DesktopAccessTest::aSettingsRefusalIsTold_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("member");
    QTest::addColumn<QString>("reason");
    QTest::newRow("polkit refuses another user") << QByteArray("deny") << false << Text(kRefused);
    QTest::newRow("polkit refuses a member")
        << QByteArray("deny") << true
        << Text("変更が許可されませんでした。\n") + Text(kMemberWithoutRule);
    QTest::newRow("no authentication agent for another user")
        << QByteArray("noagent") << false
        << Text(kNoAgent) + Text(
                                "デスクトップからログインし直して操作するか、「tamsel」グループに入"
                                "って下さい。");
    QTest::newRow("the user dismisses it") << QByteArray("dismiss") << false << Text(kDismissed);
}

// Each end of pkexec is told in its own words, and a member is never told to join the group.
void DesktopAccessTest::aSettingsRefusalIsTold() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, member);
    QFETCH(QString, reason);
    Installed site;
    READY(site);
    site.Answer(answer.constData());
    const int failed = site.As(member ? site.Member() : site.Outsider(), [&reason] {
        const auto message = tolva::StoreServiceSettings({60, 1, 0, "http://echo.example.jp/"});
        int failures = Expect(message == Text("詳細設定が保存できませんでした。\n") + reason,
                              message.value_or(QString()));
        return failures;
    });
    QCOMPARE(failed, 0);
    QCOMPARE(site.Setting("Timeout"), QString());
    QCOMPARE(site.Calls().size(), 1);
}

// A site longer than the service reads is not offered to the helper: the user is told which
// value and why, and the other values are stored.
void DesktopAccessTest::aSiteTheServiceCannotReadIsToldAndTheRestIsStored() {
    Installed site;
    READY(site);
    const int failed = site.As(site.Member(), [] {
        const auto message = tolva::StoreServiceSettings({60, 0, 1, std::string(256, 's')});
        return Expect(message == Text("詳細設定の一部が保存できませんでした。(「検出サイト」)\n"
                                      "「検出サイト」は255バイトまでで、改行などの制御文字を"
                                      "含まないものにして下さい。"),
                      message.value_or(QString()));
    });
    QCOMPARE(failed, 0);
    QCOMPARE(site.Setting("Timeout"), QStringLiteral("dword:0000003c"));
    QCOMPARE(site.Setting("QueryIP"), QStringLiteral("dword:00000001"));
    QCOMPARE(site.Setting("QueryIPSite"), QString());
    QCOMPARE(site.Calls().size(), 1);
    QVERIFY(!site.Calls().front().contains("QueryIPSite"));
}

QTEST_MAIN(DesktopAccessTest)
#include "tst_desktop_access.moc"
