#include "configurator/domains/privileged_helper.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "configurator/domains/helper_protocol.h"
#include "configurator/domains/table_access.h"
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

HelperStatus StatusOfExit(int code) {
    switch (code) {
        case helper::kDone:
            return HelperStatus::Done;
        case helper::kPkexecNotAuthorized:
            return HelperStatus::NotAuthorized;
        case helper::kPkexecDismissed:
            return HelperStatus::Dismissed;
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

QString LastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.last().trimmed()).left(kDetailChars);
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
    const QString detail = LastLine(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit) {
        return {HelperStatus::Failed, -1, detail};
    }
    return {StatusOfExit(process.exitCode()), process.exitCode(), detail};
}

QString HelperFailureReason(const HelperResult& result) {
    switch (result.status) {
        case HelperStatus::Done:
            return {};
        case HelperStatus::NotAuthorized:
            return QString::fromUtf8(
                       "変更が許可されませんでした。\n"
                       "「%1」グループに入るか、管理者のパスワードで認証して下さい。")
                .arg(QString::fromLatin1(kTableGroupName));
        case HelperStatus::Dismissed:
            return QString::fromUtf8("認証が取り消されました。");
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
    return WithDetail("tolva-helper が正常に終わりませんでした。", result.detail);
}

void SetHelperSiteForTest(std::optional<HelperSite> site) {
    SiteOverride() = std::move(site);
}

}  // namespace tolva
