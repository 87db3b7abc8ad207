#include "configurator/shell/settings_command.h"

#include <QDialog>
#include <QFile>
#include <QStringList>
#include <span>
#include <vector>

#include "configurator/domains_core/helper_protocol.h"
#include "configurator/domains_core/privileged_helper.h"
#include "configurator/shell/reg_settings.h"
#include "configurator/shell/settings_dlg.h"
#include "configurator/shell/settings_key.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "resources/message_box.h"

namespace tolva {

namespace reg = tamsel::platform;

namespace {

// The values under the settings key and what the service assumes when one is missing.
constexpr char kTimeoutValue[] = "Timeout";
constexpr char kLogEnabledValue[] = "LogEnabled";
constexpr char kQueryIpValue[] = "QueryIP";
constexpr char kQueryIpSiteValue[] = "QueryIPSite";
constexpr std::int32_t kDefaultTimeout = 14400;  // four hours
constexpr std::int32_t kDefaultLogEnabled = 0;
constexpr std::int32_t kDefaultQueryIp = 0;
constexpr char kDefaultQueryIpSite[] = "";

// Told after OK when a value could not be written: the dialog had closed as if all was saved.
constexpr char kNotWritten[] = "詳細設定が保存できませんでした。\n%1";
constexpr char kPartlyNotWritten[] = "詳細設定の一部が保存できませんでした。(%1)\n%2";
constexpr char kSiteRefused[] =
    "「検出サイト」は%1バイトまでで、改行などの制御文字を含まないものにして下さい。";

// Where the settings key lives on this system: a folder below the registry's root folder.
QString SettingsFolder() {
    return QFile::decodeName(reg::RegistryRootFolder().c_str()) + QLatin1Char('/') +
           QString::fromLatin1(kSettingsKey).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Why a value could not be written, as the user can act on it.
QString WriteErrorReason(reg::LONG code) {
    switch (code) {
        case reg::ERROR_ACCESS_DENIED:
            return QString::fromUtf8("設定を変更する権限がありません。");
        case reg::ERROR_FILE_NOT_FOUND:
            return QString::fromUtf8("設定の保存先がありません。\n(%1)").arg(SettingsFolder());
        default:
            return QString::fromUtf8("システムのエラーです。(0x%1)")
                .arg(static_cast<unsigned long>(code), 0, 16);
    }
}

// One value to store: its label in the dialog, its name, its value as the helper takes it, and
// the outcome (the Win32 code, and the reason when the helper tells more).
struct SettingWrite {
    const char* label;
    const char* name;
    QByteArray value;
    reg::LONG result = reg::ERROR_SUCCESS;
    QString reason;
};

// A value this user may not write itself (the settings key is root's), or that has no key to
// go in yet, which only root may make.
bool HelperMayHelp(reg::LONG result) {
    return result == reg::ERROR_ACCESS_DENIED || result == reg::ERROR_FILE_NOT_FOUND;
}

// The values that could not be written directly go through the privileged helper, all in one
// call, so that the user is asked at most once.
void WriteThroughHelper(std::span<SettingWrite> writes) {
    if (!tolva::HelperAvailable() ||
        !tolva::HelperWritesRegistry(QFile::decodeName(reg::RegistryRootFolder().c_str()))) {
        return;
    }
    QStringList arguments{QString::fromLatin1(helper::kWriteSettings)};
    std::vector<SettingWrite*> sent;
    for (SettingWrite& write : writes) {
        if (!HelperMayHelp(write.result)) {
            continue;
        }
        if (helper::KindOfSetting(write.name) == helper::SettingKind::Text &&
            !helper::IsAcceptableSiteText(write.value.toStdString())) {
            write.reason = QString::fromUtf8(kSiteRefused).arg(helper::kSiteTextBytes);
            continue;
        }
        arguments << QString::fromLatin1(write.name) << QString::fromLocal8Bit(write.value);
        sent.push_back(&write);
    }
    if (sent.empty()) {
        return;
    }
    const HelperResult result = RunHelper(arguments);
    for (SettingWrite* write : sent) {
        if (result.status == HelperStatus::Done) {
            write->result = reg::ERROR_SUCCESS;
        } else {
            write->reason = HelperFailureReason(result);
        }
    }
}

}  // namespace

ServiceSettings LoadServiceSettings() {
    return {
        ReadRegDword(kSettingsKey, kTimeoutValue, kDefaultTimeout),
        ReadRegDword(kSettingsKey, kLogEnabledValue, kDefaultLogEnabled),
        ReadRegDword(kSettingsKey, kQueryIpValue, kDefaultQueryIp),
        ReadRegString(kSettingsKey, kQueryIpSiteValue, kDefaultQueryIpSite, kRegStringBufferBytes)};
}

std::optional<QString> StoreServiceSettings(const ServiceSettings& settings) {
    // Written in this order, each on its own (braced initialisers run from left to right).
    SettingWrite writes[] = {
        {"チェックする間隔",
         kTimeoutValue,
         QByteArray::number(settings.timeout),
         WriteRegDword(kSettingsKey, kTimeoutValue, settings.timeout),
         {}},
        {"ログを記録する",
         kLogEnabledValue,
         QByteArray::number(settings.logEnabled),
         WriteRegDword(kSettingsKey, kLogEnabledValue, settings.logEnabled),
         {}},
        {"グローバルＩＰ検出方法",
         kQueryIpValue,
         QByteArray::number(settings.queryIp),
         WriteRegDword(kSettingsKey, kQueryIpValue, settings.queryIp),
         {}},
        {"検出サイト",
         kQueryIpSiteValue,
         QByteArray::fromStdString(settings.queryIpSite),
         WriteRegString(kSettingsKey, kQueryIpSiteValue, settings.queryIpSite),
         {}},
    };
    WriteThroughHelper(writes);
    QStringList failed;
    QString firstReason;
    for (const auto& write : writes) {
        if (write.result != reg::ERROR_SUCCESS) {
            failed << QString::fromUtf8("「%1」").arg(QString::fromUtf8(write.label));
            if (firstReason.isEmpty()) {
                firstReason =
                    write.reason.isEmpty() ? WriteErrorReason(write.result) : write.reason;
            }
        }
    }
    if (failed.isEmpty()) {
        return std::nullopt;
    }
    if (failed.size() == static_cast<qsizetype>(std::size(writes))) {
        return QString::fromUtf8(kNotWritten).arg(firstReason);
    }
    return QString::fromUtf8(kPartlyNotWritten).arg(failed.join(QString()), firstReason);
}

void RunSettingsCommand(QWidget* parent) {
    const ServiceSettings stored = LoadServiceSettings();
    CSettingsDlg dlg(parent);
    dlg.m_nTimeout = stored.timeout;
    dlg.m_bLog = stored.logEnabled;
    dlg.m_nDetectMode = stored.queryIp;
    dlg.m_strDetectSite = QString::fromLocal8Bit(stored.queryIpSite);
    if (dlg.DoModal() != QDialog::Accepted) {
        return;
    }
    const auto failure = StoreServiceSettings({dlg.m_nTimeout, dlg.m_bLog, dlg.m_nDetectMode,
                                               dlg.m_strDetectSite.toLocal8Bit().toStdString()});
    if (failure) {
        ShowMessage(parent, *failure, QMessageBox::Ok, QMessageBox::Warning);
    }
}

}  // namespace tolva
