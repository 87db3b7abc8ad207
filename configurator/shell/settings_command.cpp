#include "configurator/shell/settings_command.h"

#include <QDialog>

#include "configurator/shell/reg_settings.h"
#include "configurator/shell/settings_dlg.h"
#include "configurator/shell/settings_key.h"

namespace tolva {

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

void LoadSettings(CSettingsDlg& dlg) {
    dlg.m_nTimeout = ReadRegDword(kSettingsKey, kTimeoutValue, kDefaultTimeout);
    dlg.m_bLog = ReadRegDword(kSettingsKey, kLogEnabledValue, kDefaultLogEnabled);
    dlg.m_nDetectMode = ReadRegDword(kSettingsKey, kQueryIpValue, kDefaultQueryIp);
    dlg.m_strDetectSite = QString::fromLocal8Bit(
        ReadRegString(kSettingsKey, kQueryIpSiteValue, kDefaultQueryIpSite, kRegStringBufferBytes));
}

// Each write stands alone: one that fails leaves the others to run.
void StoreSettings(const CSettingsDlg& dlg) {
    WriteRegDword(kSettingsKey, kTimeoutValue, dlg.m_nTimeout);
    WriteRegDword(kSettingsKey, kLogEnabledValue, dlg.m_bLog);
    WriteRegDword(kSettingsKey, kQueryIpValue, dlg.m_nDetectMode);
    WriteRegString(kSettingsKey, kQueryIpSiteValue,
                   dlg.m_strDetectSite.toLocal8Bit().toStdString());
}

}  // namespace

void RunSettingsCommand() {
    CSettingsDlg dlg;
    LoadSettings(dlg);
    if (dlg.DoModal() == QDialog::Accepted) {
        StoreSettings(dlg);
    }
}

}  // namespace tolva
