#include "configurator/domains_core/privileged_helper.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "configurator/domains_core/helper_protocol.h"
#include "configurator/domains_core/table_access.h"
#include "platform/registry.h"

namespace tolva {

namespace {

constexpr char kPkexec[] = "pkexec";
// pkexec would otherwise ask for a password on the terminal Tolva was started from, where
// nobody looks: only the desktop's authentication agent asks.
constexpr char kNoTextAgent[] = "--disable-internal-agent";
constexpr qsizetype kDetailChars = 300;

std::optional<HelperSite>& SiteOverride() {
    static std::optional<HelperSite> site;
    return site;
}

QString OwnFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool SameFolder(const QString& a, const QString& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

HelperStatus StatusOfPkexec(helper::PkexecEnd end) {
    switch (end) {
        case helper::PkexecEnd::NotAuthorized:
            return HelperStatus::NotAuthorized;
        case helper::PkexecEnd::Dismissed:
            return HelperStatus::Dismissed;
        case helper::PkexecEnd::NoAgent:
            return HelperStatus::NoAgent;
        case helper::PkexecEnd::PolkitUnreachable:
            return HelperStatus::PolkitUnreachable;
        case helper::PkexecEnd::HelperNotRun:
            return HelperStatus::HelperNotRun;
        case helper::PkexecEnd::Unknown:
        case helper::PkexecEnd::HelperRan:
            break;
    }
    return HelperStatus::PkexecFailed;
}

HelperStatus StatusOfExit(int code, const QByteArray& errors) {
    const auto end =
        helper::ReadPkexecEnd(code, std::string_view(errors.constData(), errors.size()));
    if (end != helper::PkexecEnd::HelperRan) {
        return StatusOfPkexec(end);
    }
    switch (code) {
        case helper::kDone:
            return HelperStatus::Done;
        case helper::kRefusedInput:
            return HelperStatus::RefusedInput;
        case helper::kUnsafeFolder:
            return HelperStatus::UnsafeFolder;
        case helper::kNotAFile:
            return HelperStatus::NotAFile;
        case helper::kWriteFailed:
            return HelperStatus::WriteFailed;
        default:
            return HelperStatus::Failed;
    }
}

// The line that tells why: the first of pkexec's (its "This incident has been reported." comes
// after the reason), the last of the helper's.
QString TellingLine(const QByteArray& output, bool fromPkexec) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QByteArray& line = fromPkexec ? lines.first() : lines.last();
    return QString::fromLocal8Bit(line.trimmed()).left(kDetailChars);
}

QString WithDetail(const char* text, const QString& detail) {
    const QString reason = QString::fromUtf8(text);
    return detail.isEmpty() ? reason : reason + QStringLiteral("\n(%1)").arg(detail);
}

}  // namespace

HelperSite CurrentHelperSite() {
    if (SiteOverride()) {
        return *SiteOverride();
    }
    return {OwnFolder(), QFile::decodeName(tamsel::platform::kDefaultRegistryRoot)};
}

QString HelperProgram() {
    return CurrentHelperSite().folder + QLatin1Char('/') +
           QString::fromLatin1(helper::kProgramName);
}

bool HelperAvailable() {
    const QFileInfo program(HelperProgram());
    return ::geteuid() != 0 && program.isFile() && program.isExecutable();
}

bool HelperSavesTableIn(const QString& folder) {
    return SameFolder(folder, CurrentHelperSite().folder);
}

bool HelperWritesRegistry(const QString& root) {
    return SameFolder(root, CurrentHelperSite().registryRoot);
}

HelperResult RunHelper(const QStringList& arguments, const QByteArray& input) {
    const QString pkexec = QStandardPaths::findExecutable(QString::fromLatin1(kPkexec));
    if (pkexec.isEmpty()) {
        return {HelperStatus::NoPkexec, -1, {}};
    }
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(QStringList{QString::fromLatin1(kNoTextAgent), HelperProgram()} +
                         arguments);
    process.start();
    if (!process.waitForStarted(-1)) {
        return {HelperStatus::NoPkexec, -1, process.errorString()};
    }
    process.write(input);
    process.closeWriteChannel();
    // The user may be typing a password in the desktop's authentication dialog: no time limit.
    process.waitForFinished(-1);
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) {
        return {HelperStatus::Failed, -1, TellingLine(errors, false)};
    }
    const int code = process.exitCode();
    const bool fromPkexec =
        code == helper::kPkexecDismissed || code == helper::kPkexecNotAuthorized;
    return {StatusOfExit(code, errors), code, TellingLine(errors, fromPkexec)};
}

QString HelperFailureReason(const HelperResult& result) {
    const QString group = QString::fromLatin1(kTableGroupName);
    // A member whom polkit does not let through lacks the package's rule, not the group.
    const QString memberWithoutRule =
        QString::fromUtf8(
            "「%1」グループの一員ですが、polkit の規則が変更を許可していません。\n"
            "管理者に、polkit の規則 50-tamsel.rules が入っているか確かめてもらって"
            "下さい。")
            .arg(group);
    switch (result.status) {
        case HelperStatus::Done:
            return {};
        case HelperStatus::NotAuthorized:
            if (InTableGroup()) {
                return QString::fromUtf8("変更が許可されませんでした。\n") + memberWithoutRule;
            }
            return QString::fromUtf8(
                       "変更が許可されませんでした。\n"
                       "「%1」グループに入るか、管理者のパスワードで認証して下さい。")
                .arg(group);
        case HelperStatus::Dismissed:
            return QString::fromUtf8(
                "認証が取り消されたため、変更しませんでした。\n"
                "変更するには、もう一度操作して認証の画面でパスワードを入力して下さい。");
        case HelperStatus::NoAgent:
            if (InTableGroup()) {
                return QString::fromUtf8(
                           "変更には認証が必要ですが、認証の画面を出すプログラム"
                           "（認証エージェント）が動いていません。\n") +
                       memberWithoutRule;
            }
            return QString::fromUtf8(
                       "変更には認証が必要ですが、認証の画面を出すプログラム"
                       "（認証エージェント）が動いていません。\n"
                       "デスクトップからログインし直して操作するか、「%1」グループに入って"
                       "下さい。")
                .arg(group);
        case HelperStatus::PolkitUnreachable:
            return WithDetail(
                "変更を許可する polkit に問い合わせられなかったため、変更できません。\n"
                "管理者に、polkit（polkitd）が動いているか確かめてもらって下さい。",
                result.detail);
        case HelperStatus::HelperNotRun:
            return WithDetail(
                "tolva-helper を起動できなかったため、変更できません。\n"
                "管理者に、パッケージを入れ直してもらって下さい。",
                result.detail);
        case HelperStatus::PkexecFailed:
            return WithDetail(
                "pkexec が変更を許可しませんでした。\n"
                "下の内容を管理者に伝えて下さい。",
                result.detail);
        case HelperStatus::NoPkexec:
            return QString::fromUtf8(
                "pkexec が見つからないため、変更できません。\n"
                "pkexec パッケージをインストールして下さい。");
        case HelperStatus::RefusedInput:
            return WithDetail("保存する内容が受け付けられませんでした。", result.detail);
        case HelperStatus::UnsafeFolder:
            return WithDetail(
                "保存先のフォルダーが root 以外のユーザーにも変えられる状態のため、"
                "書き込みませんでした。",
                result.detail);
        case HelperStatus::NotAFile:
            return WithDetail("ddns.tbl が通常のファイルではありません。", result.detail);
        case HelperStatus::WriteFailed:
            return WithDetail("書き込みに失敗しました。", result.detail);
        case HelperStatus::Failed:
            break;
    }
    return WithDetail(
        "tolva-helper が正常に終わらなかったため、変更できませんでした。\n"
        "下の内容を管理者に伝えて下さい。",
        result.detail);
}

void SetHelperSiteForTest(std::optional<HelperSite> site) {
    SiteOverride() = std::move(site);
}

}  // namespace tolva
